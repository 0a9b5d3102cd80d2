#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/browser/OutsideNote.h"
#include "platform/browser/engine/Engine.h"
#include "platform/browser/navigation/History.h"
#include "platform/browser/navigation/SitePolicy.h"
#include "platform/browser/search/ChannelSearch.h"
#include "platform/browser/worker/GuideProtocol.h"


class QNetworkAccessManager;
class QStackedWidget;
class QTimer;
class QWebEngineView;

namespace platform {

class FindBar;
class GuideDocument;
class GuideFetch;
class GuideView;
class GuideWorkers;
class SearchResults;

// The embedded browser: web pages of the trusted sites in the engine, guide
// documents (PDF) from anywhere in a view of the program's own, and one
// history of visits across both. Every other web page opens in the desktop's
// web browser. Nothing it loads is written to disk.
//
// It composes the parts that do the work: the history of visits, the policy
// of which site the engine may show, the guide fetch, the engine, the guide
// view, the search of every channel and its results, and the find bar.
class WebBrowser : public QWidget, private EngineHost
{
    Q_OBJECT

public:
    explicit WebBrowser(QWidget *parent = nullptr);
    ~WebBrowser() override;

    // Starts the visit and returns at once; the current view stays until the
    // new one is ready, and a later visit cancels this one. Surrounding white
    // space and line breaks are dropped; an empty address opens nothing. An
    // address that cannot be taken throws platform::Error saying why.
    void Navigate(const QString &address);
    // Navigate for addresses that came from the net: anything but an http or
    // https address (javascript:, file:, data: ...) throws and opens nothing.
    void NavigateWeb(const QString &address);
    // The sites whose web pages the engine may show, as base addresses; each
    // counts by its origin (scheme, host and port), its path aside. A browser
    // that was given none trusts none.
    void TrustSites(const QStringList &sites);
    // The address is an http or https one of a trusted origin.
    bool Trusts(const QUrl &url) const;
    // Throw platform::Error when the history has no entry to go to.
    void GoBack();
    void GoForward();

    // The address of the history entry now current.
    QUrl Url() const;
    int HistoryCount() const { return m_history.Count(); }
    int HistoryIndex() const { return m_history.Index(); }
    // Forgets every visit but the current one, as a browser's "clear history".
    void ClearHistory();
    // True while the current entry is a guide document (or a message about one).
    bool ShowsGuide() const;
    // A visit is still being fetched or loaded.
    bool Loading() const { return m_fetch.has_value() || m_engineLoading; }
    GuideView *Guide() const { return m_guide; }
    // The processes that open and draw guides.
    GuideWorkers *Workers() const { return m_workers; }
    // The engine's view, started on first use: until a web page is opened no
    // engine process runs.
    QWebEngineView *View();
    bool EngineStarted() const { return m_engine != nullptr; }

    // Opens the find bar over the top of the area holding the query, and
    // finds it in what shows: a guide in the guide view, a page through the
    // engine's own find. The bar stays open across visits and finds again
    // in each. Ctrl+F anywhere in the window opens it too.
    void OpenFindBar(const QString &query);
    FindBar *Finder() const { return m_findBar; }
    // The guides that a search of every channel reads.
    void SetChannelGuides(QList<ChannelGuide> guides);
    ChannelSearch *Search() const { return m_search; }
    SearchResults *Results() const { return m_results; }
    // True while the current entry is the results of a search.
    bool ShowsResults() const;
    // Once the guide now being opened is shown, MatchToReveal tells where the
    // match is; a later visit drops the request.
    void RevealMatchWhenShown(const QString &query, int page, qsizetype run, qsizetype begin);

    // Documents kept for walking the history without fetching again.
    static constexpr int KeptDocuments = GuideProtocol::KeptByBrowser;
    // Silence on a guide's connection before it is given up.
    static constexpr int SilenceMs = 30000;
    // How long the note about a page opened in the desktop's browser stays.
    static constexpr int NoteMs = OutsideNote::ShownMs;

public slots:
    // Shows the results of searching every channel's guides as a new visit
    // (or in place of an empty search page) and starts the search.
    void SearchAllChannels(const QString &query, bool previousWeekToo);

signals:
    // An address was handed to the browser.
    void Navigating(const QUrl &url);
    // The current entry is shown: a guide's first pages are drawn or the
    // engine has finished loading the page.
    void EntryShown();
    // The find bar's "全チャンネルを検索": search every channel's guide.
    void AllChannelsRequested(const QString &query, bool previousWeekToo);
    // A result was chosen: the main window opens that channel's guide.
    void ResultOpened(const QString &channel, bool previousWeek, const QString &query, int page, qsizetype run,
                      qsizetype begin);
    // The guide asked for with RevealMatchWhenShown is shown.
    void MatchToReveal(const QString &query, int page, qsizetype run, qsizetype begin);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Reveal
    {
        quint64 fetch = 0; // the fetch of the guide it waits for
        bool armed = false; // that guide is the current entry
        QString query;
        int page = 0;
        qsizetype run = 0;
        qsizetype begin = 0;
    };
    // The visit being fetched: decided as a guide or a page as soon as the
    // answer says which, then opened by a document worker.
    struct Fetch
    {
        quint64 serial = 0;
        QUrl requested;
        int replace = History::NewEntry;
        GuideFetch *fetch = nullptr;
        // The body is being opened by a document worker.
        GuideWorkers::Ticket opening = 0;
        QUrl url;
    };

    // EngineHost
    bool FollowLink(const QUrl &url) override;
    bool RefuseUntrusted(const QUrl &url) override;
    bool CanWalk(int step) const override { return m_history.CanWalk(step); }
    void Walk(int step) override;
    void GuideReached(const QUrl &url) override;
    void FileReached(const QUrl &url) override;

    Engine *engine();
    void visit(const QUrl &url, int replace);
    void startFetch(const QUrl &url, int replace);
    void cancelFetch();
    void dropGuideFetch();
    void fetchDecided();
    void fetchDone();
    void opened(quint64 serial, std::shared_ptr<GuideDocument> document, const QString &failure);
    void toPage(const QUrl &requested, const QUrl &reached, int replace);
    void toEngine(const QUrl &url, int replace);
    void openOutside(const QUrl &url);
    void undoLoadingEntry();
    void commit(Visit visit, int replace);
    void showCurrent();
    void showGuideEntry();
    void showResultsEntry();
    void showWidget(QWidget *widget);
    void stopEngineLoad();
    void openSearchPrompt();
    void chooseResult(int row);
    void keep(const std::shared_ptr<GuideDocument> &document);
    void engineLoaded(bool ok);
    void engineCrashed();
    void openFind();
    void find(const QString &query);
    void findStep(bool backward);
    void closeFind();
    void placeFindBar();

    GuideWorkers *m_workers;
    QStackedWidget *m_stack;
    GuideView *m_guide;
    QNetworkAccessManager *m_network;
    Engine *m_engine = nullptr;
    OutsideNote *m_note;
    SitePolicy m_sites;
    FindBar *m_findBar;
    ChannelSearch *m_search;
    SearchResults *m_results;
    std::optional<Reveal> m_reveal;

    History m_history;
    std::deque<std::shared_ptr<GuideDocument>> m_kept;
    std::optional<Fetch> m_fetch;
    quint64 m_fetches = 0;
    // The engine is loading the current entry: it is shown once loaded.
    bool m_engineLoading = false;
    // The engine's renderer died once on the current entry and was reloaded.
    bool m_reloadedAfterCrash = false;
};

} // namespace platform

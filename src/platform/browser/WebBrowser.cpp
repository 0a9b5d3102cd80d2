#include "platform/browser/WebBrowser.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QLocale>
#include <QMenu>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Error.h"
#include "platform/browser/FindBar.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/worker/GuideWorkers.h"
#include "platform/browser/search/SearchResults.h"

namespace platform {

namespace {

// Long garbage from the net stays readable in a report.
QString shown(const QString &text)
{
    constexpr qsizetype most = 200;
    return text.size() <= most ? text : text.left(most) + QStringLiteral("…");
}

// Texts downloaded from the net often end in CR LF; the engine would send
// those as %0D%0A. Null for an empty text, which would add an about:blank entry.
// Parsed as tolerantly as the engine parses what is typed into it: a blank, a
// stray "%" or a "|" is encoded, not refused.
QUrl parse(const QString &address)
{
    const QString text = address.trimmed();
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        throw Error(QStringLiteral("アドレスが正しくありません: ") + shown(text) + QStringLiteral(" (")
                    + url.errorString() + u')');
    if (url.isRelative())
        throw Error(QStringLiteral("アドレスにスキームがありません: ") + shown(text));
    return url;
}

bool isHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// "scheme://host:port", the scheme's default port written out, so that
// "http://h" and "http://h:80/x" are one origin; empty for anything but an
// http or https address with a host.
QString originOf(const QUrl &url)
{
    if (!isHttp(url) || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == u"https" ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() + u':' + QString::number(port);
}

// How the note names where a page went: its host, and its port when one is given.
QString siteOf(const QUrl &url)
{
    QString site = url.host();
    if (url.port() >= 0)
        site += u':' + QString::number(url.port());
    return site;
}

// The program's users read Japanese; the sites answer in it where they can.
const QString AcceptLanguage = QStringLiteral("ja");

// Redirects a guide may take before the fetch gives up (and the engine,
// which has its own limit, shows its page about the loop).
constexpr int MostRedirects = 10;

QString fileNameOf(const QNetworkReply *reply)
{
    // Content-Disposition: attachment; filename="412.pdf"
    const QString disposition = QString::fromLatin1(reply->rawHeader("Content-Disposition"));
    const qsizetype at = disposition.indexOf(QStringLiteral("filename="), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        QString name = disposition.mid(at + 9).section(u';', 0, 0).trimmed();
        if (name.startsWith(u'"'))
            name = name.mid(1).section(u'"', 0, 0);
        name = QFileInfo(name).fileName();
        if (!name.isEmpty())
            return name;
    }
    const QString name = reply->url().fileName();
    return name.isEmpty() ? QStringLiteral("guide.pdf") : name;
}

// What the engine's menus say; Qt ships no Japanese for the engine itself.
const std::pair<QWebEnginePage::WebAction, const char16_t *> EngineTexts[] = {
    {QWebEnginePage::Reload, u"再読み込み"},
    {QWebEnginePage::Stop, u"中止"},
    {QWebEnginePage::Cut, u"切り取り"},
    {QWebEnginePage::Copy, u"コピー"},
    {QWebEnginePage::Paste, u"貼り付け"},
    {QWebEnginePage::PasteAndMatchStyle, u"書式なしで貼り付け"},
    {QWebEnginePage::Undo, u"元に戻す"},
    {QWebEnginePage::Redo, u"やり直し"},
    {QWebEnginePage::SelectAll, u"すべて選択"},
    {QWebEnginePage::Unselect, u"選択を解除"},
    {QWebEnginePage::OpenLinkInThisWindow, u"リンクを開く"},
    {QWebEnginePage::OpenLinkInNewWindow, u"リンクを開く"},
    {QWebEnginePage::OpenLinkInNewTab, u"リンクを開く"},
    {QWebEnginePage::OpenLinkInNewBackgroundTab, u"リンクを開く"},
    {QWebEnginePage::CopyLinkToClipboard, u"リンクのアドレスをコピー"},
    {QWebEnginePage::DownloadLinkToDisk, u"リンク先を保存..."},
    {QWebEnginePage::CopyImageToClipboard, u"画像をコピー"},
    {QWebEnginePage::CopyImageUrlToClipboard, u"画像のアドレスをコピー"},
    {QWebEnginePage::DownloadImageToDisk, u"画像を保存..."},
    {QWebEnginePage::CopyMediaUrlToClipboard, u"メディアのアドレスをコピー"},
    {QWebEnginePage::DownloadMediaToDisk, u"メディアを保存..."},
    {QWebEnginePage::ToggleMediaControls, u"コントロールを表示"},
    {QWebEnginePage::ToggleMediaLoop, u"ループ再生"},
    {QWebEnginePage::ToggleMediaPlayPause, u"再生/一時停止"},
    {QWebEnginePage::ToggleMediaMute, u"ミュート"},
    {QWebEnginePage::SavePage, u"ページを保存..."},
    {QWebEnginePage::ViewSource, u"ページのソースを表示"},
    {QWebEnginePage::InspectElement, u"検証"},
    {QWebEnginePage::ExitFullScreen, u"全画面表示を終了"},
};

} // namespace

// The engine's view: its menu walks the browser's one history, not the
// engine's own, and speaks Japanese.
class EngineView : public QWebEngineView
{
public:
    EngineView(WebBrowser *browser, QWidget *parent)
        : QWebEngineView(parent)
        , m_browser(browser)
    {
    }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu *menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const std::pair<QWebEnginePage::WebAction, void (WebBrowser::*)()> walks[] = {
            {QWebEnginePage::Back, &WebBrowser::GoBack}, {QWebEnginePage::Forward, &WebBrowser::GoForward}};
        for (const auto &[action, step] : walks) {
            QAction *engine = page()->action(action);
            if (!menu->actions().contains(engine))
                continue;
            auto *own = new QAction(action == QWebEnginePage::Back ? QStringLiteral("戻る") : QStringLiteral("進む"),
                                    menu);
            const int target = m_browser->HistoryIndex() + (action == QWebEnginePage::Back ? -1 : 1);
            own->setEnabled(target >= 0 && target < m_browser->HistoryCount());
            connect(own, &QAction::triggered, m_browser, [browser = m_browser, step] {
                try {
                    (browser->*step)();
                } catch (const Error &) {
                    Dialogs::ShowMessage(QStringLiteral("ページがありません"));
                }
            });
            menu->insertAction(engine, own);
            menu->removeAction(engine);
        }
        menu->popup(event->globalPos());
    }

private:
    WebBrowser *m_browser;
};

// One guide fetch: decided as a document or as a page for the engine as soon
// as the response says which.
struct WebBrowser::Fetch
{
    enum class Kind { Open, Document, Page };
    QNetworkReply *reply = nullptr;
    quint64 serial = 0;
    // The body is being opened by a document worker.
    GuideWorkers::Ticket opening = 0;
    QUrl url;
    QUrl requested;
    int replace = -1;
    QByteArray body;
    Kind kind = Kind::Open;
    bool tooLarge = false;
};

// A window that a page opened: its address goes through the browser as a
// link's does, and the window goes.
class WebBrowser::NewWindow : public QWebEnginePage
{
public:
    NewWindow(QWebEngineProfile *profile, WebBrowser *browser, QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_browser(browser)
    {
        // One that never asks for an address goes too.
        QTimer::singleShot(30000, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && !m_done) {
            m_done = true;
            m_browser->followLink(url);
            deleteLater();
        }
        return false;
    }

private:
    WebBrowser *m_browser;
    bool m_done = false;
};

// The engine's page: navigations that the page itself starts (links, script)
// come back to the browser, which decides where they are shown.
class WebBrowser::Page : public QWebEnginePage
{
public:
    Page(QWebEngineProfile *profile, WebBrowser *browser)
        : QWebEnginePage(profile, browser)
        , m_browser(browser)
    {
    }
    // Set just before the browser itself loads an address.
    bool ownLoad = false;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame)
            return true;
        if (ownLoad) {
            ownLoad = false;
            return true;
        }
        switch (type) {
        case NavigationTypeLinkClicked:
        case NavigationTypeTyped:
        case NavigationTypeOther:
            return !m_browser->followLink(url);
        default:
            // Redirects replace the entry (the address is updated as it
            // changes); posted forms and reloads stay with the engine while
            // they stay on the trusted sites.
            return !m_browser->refuseUntrusted(url);
        }
    }
    // Links that ask for a new window open in the same view, through a page
    // that never shows: adopting the window itself would replace this page's
    // document by the window's empty one even where the browser sends the
    // address elsewhere.
    QWebEnginePage *createWindow(WebWindowType) override { return new NewWindow(profile(), m_browser, this); }

private:
    WebBrowser *m_browser;
};

WebBrowser::WebBrowser(QWidget *parent)
    : QWidget(parent)
    , m_workers(new GuideWorkers(this))
    , m_stack(new QStackedWidget(this))
    , m_guide(new GuideView(m_workers, m_stack))
    , m_network(new QNetworkAccessManager(this))
    , m_note(new QLabel(this))
    , m_noteTimer(new QTimer(this))
    , m_findBar(new FindBar(this))
    , m_search(new ChannelSearch(m_network, m_workers, SilenceMs, this))
    , m_results(new SearchResults(m_search, m_stack))
{
    // Cookies in the manager's own jar and no cache: nothing reaches the disk.
    // No proxy is set here, so the manager follows the application's proxy
    // setting exactly as the engine does.
    m_network->setCookieJar(new QNetworkCookieJar(m_network));
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_stack->addWidget(m_guide);
    m_stack->addWidget(m_results);
    m_stack->setCurrentWidget(m_guide);
    connect(m_guide, &GuideView::PagesPainted, this, [this] {
        if (!ShowsGuide())
            return;
        emit EntryShown();
        if (m_reveal && m_reveal->armed && m_guide->Document()) {
            const Reveal reveal = *std::exchange(m_reveal, std::nullopt);
            emit MatchToReveal(reveal.query, reveal.page, reveal.run, reveal.begin);
        }
    });
    connect(m_results, &SearchResults::SearchRequested, this, &WebBrowser::SearchAllChannels);
    connect(m_results, &SearchResults::RowChosen, this, &WebBrowser::chooseResult);
    // Wherever the focus is in the window, as the find bar's keys are.
    auto *searchAll = new QAction(QStringLiteral("全チャンネルを検索"), this);
    searchAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    searchAll->setShortcutContext(Qt::WindowShortcut);
    connect(searchAll, &QAction::triggered, this, &WebBrowser::openSearchPrompt);
    addAction(searchAll);
    // Takes part in the tab order itself, handing the focus on to what shows.
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_guide);

    // Says for a while where a page went that the area does not show; it
    // covers a corner of the page, not the pointer's way.
    m_note->setObjectName(QStringLiteral("OpenedOutsideNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setAutoFillBackground(true);
    m_note->setBackgroundRole(QPalette::ToolTipBase);
    m_note->setForegroundRole(QPalette::ToolTipText);
    m_note->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_note->setMargin(3);
    m_note->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_note->hide();
    m_noteTimer->setSingleShot(true);
    m_noteTimer->setInterval(NoteMs);
    connect(m_noteTimer, &QTimer::timeout, m_note, &QWidget::hide);
    // Find: Ctrl+F wherever the focus is in the window, F3 and Shift+F3 while
    // the bar is open.
    auto *findAction = new QAction(QStringLiteral("検索..."), this);
    findAction->setShortcut(QKeySequence::Find);
    findAction->setShortcutContext(Qt::WindowShortcut);
    connect(findAction, &QAction::triggered, this, &WebBrowser::openFind);
    addAction(findAction);
    const std::pair<QKeySequence, bool> steps[] = {{QKeySequence(Qt::Key_F3), false},
                                                   {QKeySequence(Qt::SHIFT | Qt::Key_F3), true}};
    for (const auto &[keys, backward] : steps) {
        auto *step = new QAction(this);
        step->setShortcut(keys);
        step->setShortcutContext(Qt::WindowShortcut);
        connect(step, &QAction::triggered, this, [this, backward = backward] {
            if (m_findBar->isVisible())
                findStep(backward);
        });
        addAction(step);
    }
    connect(m_guide, &GuideView::FindRequested, this, &WebBrowser::openFind);
    connect(m_findBar, &FindBar::QueryEdited, this, &WebBrowser::find);
    connect(m_findBar, &FindBar::NextRequested, this, [this] { findStep(false); });
    connect(m_findBar, &FindBar::PreviousRequested, this, [this] { findStep(true); });
    connect(m_findBar, &FindBar::Closed, this, &WebBrowser::closeFind);
    connect(m_findBar, &FindBar::AllChannelsRequested, this, &WebBrowser::AllChannelsRequested);
    connect(this, &WebBrowser::AllChannelsRequested, this, &WebBrowser::SearchAllChannels);
    // A result of the search, opened: the find bar holds its query and the
    // match is the current one, in view.
    connect(this, &WebBrowser::MatchToReveal, this,
            [this](const QString &query, int page, qsizetype run, qsizetype begin) {
                OpenFindBar(query);
                m_guide->RevealMatch(query, page, run, begin);
            });
    connect(m_guide, &GuideView::FindChanged, this, [this](int current, int count) {
        if (ShowsGuide() && m_findBar->isVisible())
            m_findBar->SetCount(current + 1, m_guide->Query().trimmed().isEmpty() ? -1 : count);
    });
    // A link printed in a guide goes where a link in a page goes.
    connect(m_guide, &GuideView::LinkActivated, this, [this](const QUrl &url) { followLink(url); });
}

WebBrowser::~WebBrowser()
{
    cancelFetch();
    // The page must go before its profile.
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
    // The guide view asks the workers to drop its requests as it goes.
    delete m_stack;
    // Before the workers and the network manager it uses.
    delete m_search;
}

QWebEngineView *WebBrowser::View()
{
    if (m_view)
        return m_view;
    // The engine takes the language of its own texts (menus, error pages,
    // navigator.language) from the default locale when it starts: Japanese,
    // whatever the desktop's language. A --lang switch is overruled by it.
    const QLocale desktop;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // A profile without a storage name is off the record: cookies, cache and
    // history stay in memory and go with the program.
    m_profile = new QWebEngineProfile(this);
    // A small cache still makes history walks over pages quick, and a viewer
    // left open all day does not grow it further.
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setHttpCacheMaximumSize(4 << 20);
    m_profile->setHttpAcceptLanguage(AcceptLanguage);
    QWebEngineSettings *settings = m_profile->settings();
    // Guides are shown by the browser's own view: a PDF that the engine meets
    // becomes a download, which is handed back to the browser.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &WebBrowser::download);

    m_view = new EngineView(this, m_stack);
    m_page = new Page(m_profile, this);
    m_view->setPage(m_page);
    for (const auto &[action, text] : EngineTexts)
        if (QAction *item = m_page->action(action))
            item->setText(QString::fromUtf16(text));
    m_stack->addWidget(m_view);
    connect(m_view, &QWebEngineView::loadFinished, this, &WebBrowser::engineLoaded);
    connect(m_view, &QWebEngineView::urlChanged, this, [this](const QUrl &url) {
        // A redirect inside the engine replaces the entry's address.
        if (m_engineLoading && m_index >= 0 && !m_entries[std::size_t(m_index)].guide
            && !m_entries[std::size_t(m_index)].results && !url.isEmpty())
            m_entries[std::size_t(m_index)].url = url;
    });
    connect(m_view, &QWebEngineView::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) { engineCrashed(int(status)); });
    connect(m_view, &QWebEngineView::printRequested, this, &WebBrowser::printPage);
    connect(m_page, &QWebEnginePage::findTextFinished, this, [this](const QWebEngineFindTextResult &result) {
        if (!ShowsGuide() && m_findBar->isVisible() && !m_findBar->Query().trimmed().isEmpty())
            m_findBar->SetCount(result.activeMatch(), result.numberOfMatches());
    });
    QLocale::setDefault(desktop);
    return m_view;
}

void WebBrowser::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_stack->setGeometry(rect());
    placeNote();
    placeFindBar();
}

void WebBrowser::placeNote()
{
    m_note->adjustSize();
    m_note->move(0, height() - m_note->height());
}

void WebBrowser::TrustSites(const QStringList &sites)
{
    m_trusted.clear();
    for (const QString &site : sites) {
        const QString origin = originOf(QUrl(site));
        if (!origin.isEmpty() && !m_trusted.contains(origin))
            m_trusted << origin;
    }
}

bool WebBrowser::Trusts(const QUrl &url) const
{
    const QString origin = originOf(url);
    return !origin.isEmpty() && m_trusted.contains(origin);
}

// Over the top edge of the area, clear of the scroll bar; the window's layout
// does not move.
void WebBrowser::placeFindBar()
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int height = m_findBar->sizeHint().height();
    m_findBar->setGeometry(0, 0, std::max(0, width() - bar), height);
    m_guide->SetObscuredTop(m_findBar->isVisible() ? height : 0);
}

void WebBrowser::OpenFindBar(const QString &query)
{
    m_findBar->Open(query);
    placeFindBar();
    find(query);
}

void WebBrowser::openFind()
{
    const bool wasOpen = m_findBar->isVisible();
    m_findBar->Open();
    placeFindBar();
    if (!wasOpen && !m_findBar->Query().isEmpty())
        find(m_findBar->Query());
}

void WebBrowser::find(const QString &query)
{
    const bool empty = query.trimmed().isEmpty();
    if (ShowsGuide()) {
        if (empty)
            m_guide->ClearFind();
        else
            m_guide->Find(query);
        m_findBar->SetCount(m_guide->CurrentMatch() + 1, empty ? -1 : int(m_guide->Matches().size()));
    } else if (m_view) {
        m_findBar->SetCount(0, empty ? -1 : 0);
        m_view->page()->findText(empty ? QString() : query);
    }
}

void WebBrowser::findStep(bool backward)
{
    const QString query = m_findBar->Query();
    if (query.trimmed().isEmpty())
        return;
    if (ShowsGuide()) {
        if (m_guide->Query() != query)
            m_guide->Find(query);
        else if (backward)
            m_guide->FindPrevious();
        else
            m_guide->FindNext();
    } else if (m_view) {
        m_view->page()->findText(query, backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
    }
}

void WebBrowser::closeFind()
{
    m_guide->ClearFind();
    if (m_view)
        m_view->page()->findText(QString());
    m_findBar->SetCount(0, -1);
    placeFindBar();
    // The focus goes back to what shows.
    if (QWidget *shown = m_stack->currentWidget())
        shown->setFocus(Qt::OtherFocusReason);
}

void WebBrowser::ClearHistory()
{
    if (m_index < 0)
        return;
    Entry current = std::move(m_entries[std::size_t(m_index)]);
    m_entries.clear();
    m_entries.push_back(std::move(current));
    m_index = 0;
    m_indexAtVisit = 0;
    m_entriesBefore.clear();
    m_undoable = false;
}

QUrl WebBrowser::Url() const
{
    return m_index >= 0 ? m_entries[std::size_t(m_index)].url : QUrl();
}

bool WebBrowser::ShowsGuide() const
{
    return m_index >= 0 && m_entries[std::size_t(m_index)].guide;
}

bool WebBrowser::ShowsResults() const
{
    return m_index >= 0 && m_entries[std::size_t(m_index)].results;
}

void WebBrowser::SetChannelGuides(QList<ChannelGuide> guides)
{
    m_search->SetGuides(std::move(guides));
}

void WebBrowser::SearchAllChannels(const QString &query, bool previousWeekToo)
{
    cancelFetch();
    m_reveal.reset();
    Entry entry;
    entry.results = true;
    entry.query = query.trimmed();
    entry.previousWeekToo = previousWeekToo;
    // Started first, so that showing the entry finds its search under way.
    m_search->Start(entry.query, previousWeekToo);
    m_results->ShowQuery(entry.query, previousWeekToo);
    const bool emptyPage = ShowsResults() && m_entries[std::size_t(m_index)].query.isEmpty();
    commit(std::move(entry), emptyPage ? m_index : -1);
    if (m_search->Query().isEmpty())
        m_results->FocusQuery();
}

void WebBrowser::openSearchPrompt()
{
    if (!ShowsResults()) {
        // The last search's results stay under the prompt.
        cancelFetch();
        m_reveal.reset();
        Entry entry;
        entry.results = true;
        entry.query = m_search->Query();
        entry.previousWeekToo = m_search->PreviousWeekToo();
        commit(std::move(entry), -1);
    }
    m_results->FocusQuery();
}

void WebBrowser::chooseResult(int row)
{
    if (row < 0 || row >= m_search->Rows().size())
        return;
    const SearchRow &found = m_search->Rows().at(row);
    if (found.IsFailure())
        return;
    emit ResultOpened(found.channel, found.previousWeek, m_search->Query(), found.page, found.run, found.begin);
}

void WebBrowser::RevealMatchWhenShown(const QString &query, int page, qsizetype run, qsizetype begin)
{
    Reveal reveal{0, false, query, page, run, begin};
    if (m_fetch)
        reveal.fetch = m_fetch->serial;
    else if (ShowsGuide() && m_guide->Document())
        reveal.armed = true;
    else
        return;
    m_reveal = reveal;
}

void WebBrowser::showResultsEntry()
{
    const Entry &entry = m_entries[std::size_t(m_index)];
    if (m_engineLoading) {
        m_engineLoading = false;
        m_view->stop();
    }
    // An older search walked back to: run again, from the text held.
    if (entry.query != m_search->Query() || entry.previousWeekToo != m_search->PreviousWeekToo()) {
        m_search->Start(entry.query, entry.previousWeekToo);
        m_results->ShowQuery(entry.query, entry.previousWeekToo);
    }
    const bool hadFocus = m_stack->currentWidget() && m_stack->currentWidget()->hasFocus();
    m_stack->setCurrentWidget(m_results);
    setFocusProxy(m_results->Matches()->topLevelItemCount() > 0 ? static_cast<QWidget *>(m_results->Matches())
                                                                : m_results);
    if (hadFocus || m_results->isAncestorOf(QApplication::focusWidget()))
        focusProxy()->setFocus();
    emit EntryShown();
}

void WebBrowser::Navigate(const QString &address)
{
    const QUrl url = parse(address);
    if (url.isEmpty())
        return;
    emit Navigating(url);
    visit(url, -1);
}

void WebBrowser::NavigateWeb(const QString &address)
{
    const QUrl url = parse(address);
    if (url.isEmpty())
        return;
    if (!isHttp(url))
        throw Error(QStringLiteral("http または https のアドレスではないので開きません: ")
                    + shown(address.trimmed()));
    emit Navigating(url);
    visit(url, -1);
}

void WebBrowser::GoBack()
{
    if (m_index <= 0)
        throw Error(QStringLiteral("履歴に前のページがありません"));
    const Entry &entry = m_entries[std::size_t(m_index - 1)];
    visit(entry.url, m_index - 1);
}

void WebBrowser::GoForward()
{
    if (m_index + 1 >= int(m_entries.size()))
        throw Error(QStringLiteral("履歴に次のページがありません"));
    visit(m_entries[std::size_t(m_index + 1)].url, m_index + 1);
}

// replace: the history entry the visit shows again, or -1 for a new one.
void WebBrowser::visit(const QUrl &url, int replace)
{
    cancelFetch();
    m_indexAtVisit = m_index;
    m_reveal.reset();
    if (replace >= 0) {
        // The walk moves at once, so that quick presses walk on; the entry
        // now shown stays until the one walked to is ready.
        m_index = replace;
        const Entry &entry = m_entries[std::size_t(replace)];
        if (entry.results) {
            Entry again = entry;
            commit(std::move(again), replace);
            return;
        }
        if (entry.guide) {
            if (std::shared_ptr<GuideDocument> document = entry.document.lock()) {
                Entry again = entry;
                commit(std::move(again), replace);
                return;
            }
        } else {
            toEngine(url, replace);
            return;
        }
    }
    if (isHttp(url))
        startFetch(url, replace);
    else
        toEngine(url, replace);
}

void WebBrowser::startFetch(const QUrl &url, int replace)
{
    static quint64 serials = 0;
    m_fetch = std::make_unique<Fetch>();
    m_fetch->serial = ++serials;
    m_fetch->requested = url;
    m_fetch->replace = replace;
    // Sent once control is back in the event loop: of several visits asked
    // for in one go (keys typed into the grid) only the last goes out, and a
    // request that was dropped can never reach the server after a later one.
    QTimer::singleShot(0, this, [this, serial = m_fetch->serial] {
        if (!m_fetch || m_fetch->serial != serial || m_fetch->reply)
            return;
        Fetch *fetch = m_fetch.get();
        QNetworkRequest request(fetch->requested);
        request.setMaximumRedirectsAllowed(MostRedirects);
        request.setTransferTimeout(SilenceMs);
        request.setRawHeader("Accept", "application/pdf,text/html;q=0.9,*/*;q=0.8");
        request.setRawHeader("Accept-Language", AcceptLanguage.toLatin1());
        fetch->reply = m_network->get(request);
        connect(fetch->reply, &QNetworkReply::readyRead, this, &WebBrowser::fetchData);
        connect(fetch->reply, &QNetworkReply::finished, this, &WebBrowser::fetchDone);
    });
}

void WebBrowser::cancelFetch()
{
    if (!m_fetch)
        return;
    if (m_fetch->opening)
        m_workers->Cancel(m_fetch->opening);
    QNetworkReply *reply = m_fetch->reply;
    m_fetch.reset();
    if (!reply)
        return;
    // Disconnected first: an answer that arrives late is never shown.
    reply->disconnect(this);
    if (reply->error() == QNetworkReply::NoError)
        reply->abort();
    reply->deleteLater();
}

namespace {

bool pdfType(const QNetworkReply *reply)
{
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QString bare = type.section(u';', 0, 0).trimmed().toLower();
    return bare == u"application/pdf" || bare == u"application/x-pdf";
}

int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

void WebBrowser::fetchData()
{
    Fetch &fetch = *m_fetch;
    const QByteArray more = fetch.reply->readAll();
    if (fetch.body.size() + more.size() > GuideDocument::BodyLimit) {
        fetch.tooLarge = true;
        fetch.kind = Fetch::Kind::Document;
        fetch.body.clear();
        fetch.reply->disconnect(this);
        fetch.reply->abort();
        fetchDone();
        return;
    }
    fetch.body += more;
    if (fetch.kind != Fetch::Kind::Open)
        return;
    const int status = statusOf(fetch.reply);
    if (status >= 300)
        fetch.kind = Fetch::Kind::Page;
    else if (pdfType(fetch.reply) || fetch.body.startsWith("%PDF-"))
        fetch.kind = Fetch::Kind::Document;
    else if (fetch.body.size() >= 5)
        fetch.kind = Fetch::Kind::Page;
    if (fetch.kind == Fetch::Kind::Page) {
        // The engine fetches the page again itself, with its own cookies.
        const QUrl url = fetch.requested;
        const QUrl reached = fetch.reply->url();
        const int replace = fetch.replace;
        cancelFetch();
        toPage(url, reached, replace);
    }
}

void WebBrowser::fetchDone()
{
    if (!m_fetch)
        return;
    std::unique_ptr<Fetch> fetch = std::move(m_fetch);
    QNetworkReply *reply = fetch->reply;
    reply->disconnect(this);
    reply->deleteLater();
    if (!fetch->tooLarge && reply->isOpen())
        fetch->body += reply->readAll();
    const QNetworkReply::NetworkError error = fetch->tooLarge ? QNetworkReply::NoError : reply->error();
    const int status = statusOf(reply);

    if (fetch->kind == Fetch::Kind::Open && error == QNetworkReply::NoError && status < 300
        && (pdfType(reply) || fetch->body.startsWith("%PDF-")))
        fetch->kind = Fetch::Kind::Document;

    Entry entry;
    entry.url = reply->url().isEmpty() ? fetch->requested : reply->url();
    entry.guide = true;
    if (error == QNetworkReply::OperationCanceledError) {
        // Only the silence limit cancels a fetch that is still current.
        entry.url = fetch->requested;
        entry.text = QStringLiteral("%1 秒待っても応答がないため、表示をあきらめました。\n%2")
                         .arg(SilenceMs / 1000)
                         .arg(fetch->requested.toString());
    } else if (fetch->kind != Fetch::Kind::Document) {
        // Pages, the site's own page for a missing guide and sites that
        // cannot be reached: the engine shows them as it would.
        toPage(fetch->requested, reply->url(), fetch->replace);
        return;
    } else if (fetch->tooLarge) {
        entry.text = QStringLiteral("番組表が大きすぎるため表示できません (%1 MiB を超えています)。\n%2")
                         .arg(GuideDocument::BodyLimit >> 20)
                         .arg(entry.url.toString());
    } else if (error != QNetworkReply::NoError) {
        entry.text = QStringLiteral("番組表を最後まで受け取れませんでした (%1)。\n%2")
                         .arg(reply->errorString(), entry.url.toString());
    } else {
        try {
            // Still loading until a worker has opened it; a later visit
            // cancels it like a fetch.
            fetch->reply = nullptr;
            fetch->url = entry.url;
            fetch->opening = m_workers->Open(std::move(fetch->body), fileNameOf(reply), this,
                                             [this, serial = fetch->serial](auto document, const QString &failure) {
                                                 opened(serial, std::move(document), failure);
                                             });
            m_fetch = std::move(fetch);
            return;
        } catch (const Error &failure) {
            entry.text = failure.message() + QStringLiteral("。\n") + entry.url.toString();
        }
    }
    commit(std::move(entry), fetch->replace);
}

void WebBrowser::opened(quint64 serial, std::shared_ptr<GuideDocument> document, const QString &failure)
{
    if (!m_fetch || m_fetch->serial != serial)
        return;
    const std::unique_ptr<Fetch> fetch = std::move(m_fetch);
    Entry entry;
    entry.url = fetch->url;
    entry.guide = true;
    if (document) {
        keep(document);
        entry.document = document;
        if (m_reveal && m_reveal->fetch == serial)
            m_reveal->armed = true;
    } else {
        entry.text = failure + QStringLiteral("。\n") + entry.url.toString();
    }
    commit(std::move(entry), fetch->replace);
}

void WebBrowser::keep(const std::shared_ptr<GuideDocument> &document)
{
    std::erase(m_kept, document);
    m_kept.push_front(document);
    while (int(m_kept.size()) > KeptDocuments)
        m_kept.pop_back();
}

void WebBrowser::commit(Entry entry, int replace)
{
    if (replace >= 0 && replace < int(m_entries.size())) {
        m_entries[std::size_t(replace)] = std::move(entry);
        m_index = replace;
    } else {
        m_entries.resize(std::size_t(m_index + 1));
        m_entries.push_back(std::move(entry));
        m_index = int(m_entries.size()) - 1;
    }
    m_reloadedAfterCrash = false;
    m_undoable = false;
    m_entriesBefore.clear();
    if (m_entries[std::size_t(m_index)].guide)
        showGuideEntry();
    else if (m_entries[std::size_t(m_index)].results)
        showResultsEntry();
}

void WebBrowser::showGuideEntry()
{
    const Entry &entry = m_entries[std::size_t(m_index)];
    if (m_engineLoading) {
        m_engineLoading = false;
        m_view->stop();
    }
    if (std::shared_ptr<GuideDocument> document = entry.document.lock()) {
        keep(document);
        if (m_guide->Document() != document)
            m_guide->ShowDocument(document);
    } else {
        m_guide->ShowMessage(entry.text);
    }
    // An open find bar finds in each visit.
    if (m_findBar->isVisible() && m_guide->Query() != m_findBar->Query())
        QTimer::singleShot(0, this, [this] {
            if (m_findBar->isVisible() && ShowsGuide() && m_guide->Query() != m_findBar->Query())
                find(m_findBar->Query());
        });
    const bool hadFocus = m_stack->currentWidget() && m_stack->currentWidget()->hasFocus();
    m_stack->setCurrentWidget(m_guide);
    setFocusProxy(m_guide);
    if (hadFocus)
        m_guide->setFocus();
    m_guide->viewport()->update();
}

// A page the fetch found, or an answer that only the engine can show: the
// engine shows it when the address the fetch ended at, after the site's
// redirects, is on a trusted site; the desktop's browser otherwise.
void WebBrowser::toPage(const QUrl &requested, const QUrl &reached, int replace)
{
    const QUrl end = reached.isEmpty() ? requested : reached;
    if (!Trusts(end)) {
        openOutside(end);
        return;
    }
    // The engine asks no untrusted site even for a redirect.
    toEngine(Trusts(requested) ? requested : end, replace);
}

void WebBrowser::toEngine(const QUrl &url, int replace)
{
    if (isHttp(url) && !Trusts(url)) {
        // The one way into the engine: no page of another site passes.
        openOutside(url);
        return;
    }
    std::vector<Entry> before = m_entries;
    // A walk moved the index already; undoing this entry goes back before it.
    const int indexBefore = m_indexAtVisit;
    Entry entry;
    entry.url = url;
    commit(std::move(entry), replace);
    m_entriesBefore = std::move(before);
    m_indexBefore = indexBefore;
    m_undoable = true;
    QWebEngineView *view = View();
    m_engineLoading = true;
    m_page->ownLoad = true;
    view->load(url);
}

bool WebBrowser::followLink(const QUrl &url)
{
    if (!isHttp(url))
        return false;
    // Out of the engine's call before anything is loaded again.
    QTimer::singleShot(0, this, [this, url] {
        emit Navigating(url);
        visit(url, -1);
    });
    return true;
}

// A redirect or a posted form that would take the engine to another site is
// stopped there and goes through the browser, which shows a guide itself and
// opens a page in the desktop's browser.
bool WebBrowser::refuseUntrusted(const QUrl &url)
{
    if (!isHttp(url) || Trusts(url))
        return false;
    // The entry whose load went astray never showed: the history goes back to
    // what it was before it.
    if (m_engineLoading && m_undoable && !ShowsGuide())
        undoLoadingEntry();
    return followLink(url);
}

void WebBrowser::undoLoadingEntry()
{
    m_entries = std::move(m_entriesBefore);
    m_entriesBefore.clear();
    m_index = m_indexBefore;
    m_engineLoading = false;
    m_undoable = false;
    if (ShowsGuide())
        showGuideEntry();
    else if (ShowsResults())
        showResultsEntry();
}

// The engine is not kept patched against what the open web may send it: a
// page of any other site goes to the desktop's own browser, and the area and
// its history stay as they were.
void WebBrowser::openOutside(const QUrl &url)
{
    // A walk that led here stays where it began.
    m_index = m_indexAtVisit;
    if (!QDesktopServices::openUrl(url)) {
        Application::ShowException(QStringLiteral("このアドレスを開く Web ブラウザーが見つかりません: ")
                                   + shown(url.toString()));
        return;
    }
    m_note->setText(QStringLiteral("Web ブラウザーで開きました: ") + siteOf(url));
    placeNote();
    m_note->show();
    m_note->raise();
    m_noteTimer->start();
}

void WebBrowser::engineLoaded(bool ok)
{
    if (ok) {
        m_undoable = false;
        m_entriesBefore.clear();
    }
    if (!m_engineLoading)
        return;
    m_engineLoading = false;
    const bool hadFocus = m_stack->currentWidget() && m_stack->currentWidget()->hasFocus();
    m_stack->setCurrentWidget(m_view);
    setFocusProxy(m_view);
    if (hadFocus)
        m_view->setFocus();
    if (m_findBar->isVisible())
        find(m_findBar->Query());
    emit EntryShown();
}

void WebBrowser::engineCrashed(int status)
{
    if (status == QWebEnginePage::NormalTerminationStatus || m_index < 0 || ShowsGuide() || ShowsResults())
        return;
    if (!m_reloadedAfterCrash) {
        m_reloadedAfterCrash = true;
        m_engineLoading = true;
        m_page->ownLoad = true;
        m_view->load(m_entries[std::size_t(m_index)].url);
        return;
    }
    m_engineLoading = false;
    m_guide->ShowMessage(QStringLiteral("ページを表示するプロセスが再び終了したため、このページを表示できません。\n%1")
                          .arg(m_entries[std::size_t(m_index)].url.toString()));
    m_stack->setCurrentWidget(m_guide);
    setFocusProxy(m_guide);
}

void WebBrowser::download(QWebEngineDownloadRequest *request)
{
    const QString type = request->mimeType().toLower();
    if (type == u"application/pdf" || type == u"application/x-pdf") {
        // A guide reached inside the engine (a redirect, a posted form): shown
        // by the browser's own view, in place of the entry still loading.
        const QUrl url = request->url();
        request->cancel();
        const int replace = m_engineLoading && !ShowsGuide() ? m_index : -1;
        QTimer::singleShot(0, this, [this, url, replace] { visit(url, replace); });
        return;
    }
    if (m_undoable && !ShowsGuide() && request->url() == m_entries[std::size_t(m_index)].url) {
        // The visit was a file to save: it leaves the history as it was, and
        // the engine keeps showing the page it showed.
        undoLoadingEntry();
    }
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("ダウンロードしたファイルの保存先"),
        QDir::home().filePath(request->suggestedFileName()));
    if (path.isEmpty()) {
        request->cancel();
        return;
    }
    const QFileInfo target(path);
    request->setDownloadDirectory(target.absolutePath());
    request->setDownloadFileName(target.fileName());
    request->accept();
}

void WebBrowser::printPage()
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), this);
    dialog.setWindowTitle(QStringLiteral("ページの印刷"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The engine prints asynchronously; the printer lives until it is done,
    // or until the browser goes, whichever comes first.
    auto *job = new QObject(this);
    connect(m_view, &QWebEngineView::printFinished, job, [printer, job](bool) { job->deleteLater(); });
    m_view->print(printer.get());
}

} // namespace platform

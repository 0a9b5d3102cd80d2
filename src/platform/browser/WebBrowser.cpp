#include "platform/browser/WebBrowser.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/browser/FindBar.h"
#include "platform/browser/OutsideNote.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/navigation/Address.h"
#include "platform/browser/navigation/GuideFetch.h"
#include "platform/browser/search/SearchResults.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/worker/GuideWorkers.h"

namespace platform {

WebBrowser::WebBrowser(QWidget *parent)
    : QWidget(parent)
    , m_workers(new GuideWorkers(this))
    , m_stack(new QStackedWidget(this))
    , m_guide(new GuideView(m_workers, m_stack))
    , m_network(new QNetworkAccessManager(this))
    , m_note(new OutsideNote(this))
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
            m_findBar->SetCount(current + 1, m_guide->Query().trimmed().isEmpty() ? FindBar::NoQuery : count);
    });
    // A link printed in a guide goes where a link in a page goes.
    connect(m_guide, &GuideView::LinkActivated, this, [this](const QUrl &url) { FollowLink(url); });
}

WebBrowser::~WebBrowser()
{
    cancelFetch();
    // Its view lives in the stack; both go before the stack does.
    delete m_engine;
    m_engine = nullptr;
    // The guide view asks the workers to drop its requests as it goes.
    delete m_stack;
    // Before the workers and the network manager it uses.
    delete m_search;
}

Engine *WebBrowser::engine()
{
    if (m_engine)
        return m_engine;
    m_engine = new Engine(this, m_stack, this);
    m_stack->addWidget(m_engine->View());
    connect(m_engine, &Engine::Loaded, this, &WebBrowser::engineLoaded);
    connect(m_engine, &Engine::UrlChanged, this, [this](const QUrl &url) {
        // A redirect inside the engine replaces the entry's address.
        const Visit *current = m_history.Current();
        if (m_engineLoading && current && current->kind == Visit::Kind::Page && !url.isEmpty())
            m_history.SetCurrentUrl(url);
    });
    connect(m_engine, &Engine::Crashed, this, &WebBrowser::engineCrashed);
    connect(m_engine, &Engine::FindCount, this, [this](int active, int count) {
        if (!ShowsGuide() && m_findBar->isVisible() && !m_findBar->Query().trimmed().isEmpty())
            m_findBar->SetCount(active, count);
    });
    return m_engine;
}

QWebEngineView *WebBrowser::View()
{
    return engine()->View();
}

void WebBrowser::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_stack->setGeometry(rect());
    m_note->Place();
    placeFindBar();
}

void WebBrowser::TrustSites(const QStringList &sites)
{
    m_sites.Trust(sites);
}

bool WebBrowser::Trusts(const QUrl &url) const
{
    return m_sites.Trusts(url);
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
        m_findBar->SetCount(m_guide->CurrentMatch() + 1, empty ? FindBar::NoQuery : int(m_guide->Matches().size()));
    } else if (m_engine) {
        m_findBar->SetCount(0, empty ? FindBar::NoQuery : 0);
        m_engine->Find(empty ? QString() : query);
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
    } else if (m_engine) {
        m_engine->Find(query, backward);
    }
}

void WebBrowser::closeFind()
{
    m_guide->ClearFind();
    if (m_engine)
        m_engine->Find(QString());
    m_findBar->SetCount(0, FindBar::NoQuery);
    placeFindBar();
    // The focus goes back to what shows.
    if (QWidget *shown = m_stack->currentWidget())
        shown->setFocus(Qt::OtherFocusReason);
}

void WebBrowser::ClearHistory()
{
    m_history.Clear();
}

QUrl WebBrowser::Url() const
{
    const Visit *current = m_history.Current();
    return current ? current->url : QUrl();
}

bool WebBrowser::ShowsGuide() const
{
    const Visit *current = m_history.Current();
    return current && current->IsGuide();
}

bool WebBrowser::ShowsResults() const
{
    const Visit *current = m_history.Current();
    return current && current->IsResults();
}

void WebBrowser::SetChannelGuides(QList<ChannelGuide> guides)
{
    m_search->SetGuides(std::move(guides));
}

void WebBrowser::SearchAllChannels(const QString &query, bool previousWeekToo)
{
    cancelFetch();
    m_reveal.reset();
    Visit visit;
    visit.kind = Visit::Kind::Results;
    visit.query = query.trimmed();
    visit.previousWeekToo = previousWeekToo;
    // Started first, so that showing the entry finds its search under way.
    m_search->Start(visit.query, previousWeekToo);
    m_results->ShowQuery(visit.query, previousWeekToo);
    const bool emptyPage = ShowsResults() && m_history.Current()->query.isEmpty();
    commit(std::move(visit), emptyPage ? m_history.Index() : History::NewEntry);
    if (m_search->Query().isEmpty())
        m_results->FocusQuery();
}

void WebBrowser::openSearchPrompt()
{
    if (!ShowsResults()) {
        // The last search's results stay under the prompt.
        cancelFetch();
        m_reveal.reset();
        Visit visit;
        visit.kind = Visit::Kind::Results;
        visit.query = m_search->Query();
        visit.previousWeekToo = m_search->PreviousWeekToo();
        commit(std::move(visit), History::NewEntry);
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

void WebBrowser::Navigate(const QString &address)
{
    const QUrl url = Address::Parse(address);
    if (url.isEmpty())
        return;
    emit Navigating(url);
    visit(url, History::NewEntry);
}

void WebBrowser::NavigateWeb(const QString &address)
{
    const QUrl url = Address::ParseWeb(address);
    if (url.isEmpty())
        return;
    emit Navigating(url);
    visit(url, History::NewEntry);
}

void WebBrowser::GoBack()
{
    Walk(-1);
}

void WebBrowser::GoForward()
{
    Walk(1);
}

void WebBrowser::Walk(int step)
{
    if (!m_history.CanWalk(step))
        throw Error(step < 0 ? QStringLiteral("履歴に前のページがありません")
                             : QStringLiteral("履歴に次のページがありません"));
    const int target = m_history.Index() + step;
    visit(m_history.At(target).url, target);
}

// replace: the history entry the visit shows again, or a new one.
void WebBrowser::visit(const QUrl &url, int replace)
{
    cancelFetch();
    m_history.Begin(replace);
    m_reveal.reset();
    if (replace != History::NewEntry) {
        // The entry now shown stays until the one walked to is ready.
        const Visit &entry = m_history.At(replace);
        if (entry.IsResults() || (entry.IsGuide() && !entry.document.expired())) {
            Visit again = entry;
            commit(std::move(again), replace);
            return;
        }
        if (!entry.IsGuide()) {
            toEngine(url, replace);
            return;
        }
    }
    if (Address::IsHttp(url))
        startFetch(url, replace);
    else
        toEngine(url, replace);
}

void WebBrowser::startFetch(const QUrl &url, int replace)
{
    m_fetch.emplace();
    m_fetch->serial = ++m_fetches;
    m_fetch->requested = url;
    m_fetch->replace = replace;
    // Sent once control is back in the event loop: of several visits asked
    // for in one go (keys typed into the grid) only the last goes out, and a
    // request that was dropped can never reach the server after a later one.
    QTimer::singleShot(0, this, [this, serial = m_fetch->serial] {
        if (!m_fetch || m_fetch->serial != serial || m_fetch->fetch)
            return;
        m_fetch->fetch = new GuideFetch(m_network, m_fetch->requested, SilenceMs, this);
        connect(m_fetch->fetch, &GuideFetch::Decided, this, &WebBrowser::fetchDecided);
        connect(m_fetch->fetch, &GuideFetch::Finished, this, &WebBrowser::fetchDone);
    });
}

// The network part of the visit's fetch goes; it may be inside one of its
// own signals.
void WebBrowser::dropGuideFetch()
{
    if (!m_fetch || !m_fetch->fetch)
        return;
    GuideFetch *fetch = std::exchange(m_fetch->fetch, nullptr);
    fetch->disconnect(this);
    fetch->deleteLater();
}

void WebBrowser::cancelFetch()
{
    if (!m_fetch)
        return;
    if (m_fetch->opening)
        m_workers->Cancel(m_fetch->opening);
    dropGuideFetch();
    m_fetch.reset();
}

void WebBrowser::fetchDecided()
{
    if (m_fetch->fetch->Decision() != GuideFetch::Kind::Page || m_fetch->fetch->Silent())
        return;
    // Pages, the site's own page for a missing guide and sites that cannot
    // be reached: the engine shows them as it would, fetching the page again
    // itself, with its own cookies.
    const Fetch fetch = *m_fetch;
    const QUrl reached = fetch.fetch->Reached();
    cancelFetch();
    toPage(fetch.requested, reached, fetch.replace);
}

void WebBrowser::fetchDone()
{
    GuideFetch *fetch = m_fetch->fetch;
    Visit visit;
    visit.kind = Visit::Kind::Guide;
    visit.url = fetch->Silent() ? fetch->Requested() : fetch->Reached();
    const int replace = m_fetch->replace;
    if (const QString failure = fetch->Failure(); !failure.isEmpty()) {
        visit.message = failure + QStringLiteral("。\n") + visit.url.toString();
    } else {
        try {
            // Still loading until a worker has opened it; a later visit
            // cancels it like a fetch.
            m_fetch->url = visit.url;
            m_fetch->opening = m_workers->Open(fetch->TakeBody(), fetch->FileName(), this,
                                               [this, serial = m_fetch->serial](auto document, const QString &why) {
                                                   opened(serial, std::move(document), why);
                                               });
            dropGuideFetch();
            return;
        } catch (const Error &failure) {
            visit.message = failure.message() + QStringLiteral("。\n") + visit.url.toString();
        }
    }
    cancelFetch();
    commit(std::move(visit), replace);
}

void WebBrowser::opened(quint64 serial, std::shared_ptr<GuideDocument> document, const QString &failure)
{
    if (!m_fetch || m_fetch->serial != serial)
        return;
    const Fetch fetch = *std::exchange(m_fetch, std::nullopt);
    Visit visit;
    visit.kind = Visit::Kind::Guide;
    visit.url = fetch.url;
    if (document) {
        keep(document);
        visit.document = document;
        if (m_reveal && m_reveal->fetch == serial)
            m_reveal->armed = true;
    } else {
        visit.message = failure + QStringLiteral("。\n") + visit.url.toString();
    }
    commit(std::move(visit), fetch.replace);
}

void WebBrowser::keep(const std::shared_ptr<GuideDocument> &document)
{
    std::erase(m_kept, document);
    m_kept.push_front(document);
    while (int(m_kept.size()) > KeptDocuments)
        m_kept.pop_back();
}

void WebBrowser::commit(Visit visit, int replace)
{
    m_history.Commit(std::move(visit), replace);
    m_reloadedAfterCrash = false;
    showCurrent();
}

// What the current entry is, in the area; a page shows once the engine has
// loaded it.
void WebBrowser::showCurrent()
{
    if (ShowsGuide())
        showGuideEntry();
    else if (ShowsResults())
        showResultsEntry();
}

void WebBrowser::stopEngineLoad()
{
    if (m_engineLoading) {
        m_engineLoading = false;
        m_engine->Stop();
    }
}

void WebBrowser::showWidget(QWidget *widget)
{
    const bool hadFocus = m_stack->currentWidget() && m_stack->currentWidget()->hasFocus();
    m_stack->setCurrentWidget(widget);
    setFocusProxy(widget);
    if (hadFocus)
        widget->setFocus();
}

void WebBrowser::showGuideEntry()
{
    const Visit &entry = *m_history.Current();
    stopEngineLoad();
    if (std::shared_ptr<GuideDocument> document = entry.document.lock()) {
        keep(document);
        if (m_guide->Document() != document)
            m_guide->ShowDocument(document);
    } else {
        m_guide->ShowMessage(entry.message);
    }
    // An open find bar finds in each visit.
    if (m_findBar->isVisible() && m_guide->Query() != m_findBar->Query())
        QTimer::singleShot(0, this, [this] {
            if (m_findBar->isVisible() && ShowsGuide() && m_guide->Query() != m_findBar->Query())
                find(m_findBar->Query());
        });
    showWidget(m_guide);
    m_guide->viewport()->update();
}

void WebBrowser::showResultsEntry()
{
    const Visit &entry = *m_history.Current();
    stopEngineLoad();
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

// A page the fetch found, or an answer that only the engine can show: the
// engine shows it when the address the fetch ended at, after the site's
// redirects, is on a trusted site; the desktop's browser otherwise.
void WebBrowser::toPage(const QUrl &requested, const QUrl &reached, int replace)
{
    const QUrl end = reached.isEmpty() ? requested : reached;
    if (!m_sites.Trusts(end)) {
        openOutside(end);
        return;
    }
    // The engine asks no untrusted site even for a redirect.
    toEngine(m_sites.Trusts(requested) ? requested : end, replace);
}

void WebBrowser::toEngine(const QUrl &url, int replace)
{
    if (Address::IsHttp(url) && !m_sites.Trusts(url)) {
        // The one way into the engine: no page of another site passes.
        openOutside(url);
        return;
    }
    Visit visit;
    visit.url = url;
    m_history.CommitTentative(std::move(visit), replace);
    m_reloadedAfterCrash = false;
    Engine *view = engine();
    m_engineLoading = true;
    view->Load(url);
}

bool WebBrowser::FollowLink(const QUrl &url)
{
    if (!Address::IsHttp(url))
        return false;
    // Out of the engine's call before anything is loaded again.
    QTimer::singleShot(0, this, [this, url] {
        emit Navigating(url);
        visit(url, History::NewEntry);
    });
    return true;
}

// A redirect or a posted form that would take the engine to another site is
// stopped there and goes through the browser, which shows a guide itself and
// opens a page in the desktop's browser.
bool WebBrowser::RefuseUntrusted(const QUrl &url)
{
    if (!Address::IsHttp(url) || m_sites.Trusts(url))
        return false;
    // The entry whose load went astray never showed: the history goes back to
    // what it was before it.
    if (m_engineLoading && m_history.Tentative() && !ShowsGuide())
        undoLoadingEntry();
    return FollowLink(url);
}

void WebBrowser::GuideReached(const QUrl &url)
{
    // Shown by the browser's own view, in place of the entry still loading.
    const int replace = m_engineLoading && !ShowsGuide() ? m_history.Index() : History::NewEntry;
    QTimer::singleShot(0, this, [this, url, replace] { visit(url, replace); });
}

void WebBrowser::FileReached(const QUrl &url)
{
    // The visit was a file to save: it leaves the history as it was, and
    // the engine keeps showing the page it showed.
    if (m_history.Tentative() && !ShowsGuide() && url == Url())
        undoLoadingEntry();
}

void WebBrowser::undoLoadingEntry()
{
    m_history.Undo();
    m_engineLoading = false;
    showCurrent();
}

// The engine is not kept patched against what the open web may send it: a
// page of any other site goes to the desktop's own browser, and the area and
// its history stay as they were.
void WebBrowser::openOutside(const QUrl &url)
{
    // A walk that led here stays where it began.
    m_history.Abandon();
    if (!QDesktopServices::openUrl(url)) {
        Application::ShowException(QStringLiteral("このアドレスを開く Web ブラウザーが見つかりません: ")
                                   + Address::Shown(url.toString()));
        return;
    }
    m_note->Tell(url);
}

void WebBrowser::engineLoaded(bool ok)
{
    if (ok)
        m_history.Confirm();
    if (!m_engineLoading)
        return;
    m_engineLoading = false;
    showWidget(m_engine->View());
    if (m_findBar->isVisible())
        find(m_findBar->Query());
    emit EntryShown();
}

void WebBrowser::engineCrashed()
{
    const Visit *current = m_history.Current();
    if (!current || current->kind != Visit::Kind::Page)
        return;
    if (!m_reloadedAfterCrash) {
        m_reloadedAfterCrash = true;
        m_engineLoading = true;
        m_engine->Load(current->url);
        return;
    }
    m_engineLoading = false;
    m_guide->ShowMessage(QStringLiteral("ページを表示するプロセスが再び終了したため、このページを表示できません。\n%1")
                             .arg(current->url.toString()));
    m_stack->setCurrentWidget(m_guide);
    setFocusProxy(m_guide);
}

} // namespace platform

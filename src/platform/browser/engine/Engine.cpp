#include "platform/browser/engine/Engine.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

#include "platform/Dialogs.h"
#include "platform/Error.h"

namespace platform {

namespace {

// The sites answer in Japanese where they can.
const QString AcceptLanguage = QStringLiteral("ja");
// A small cache still makes history walks over pages quick, and a viewer
// left open all day does not grow it further.
constexpr int CacheBytes = 4 << 20;
// A window that a page opened and that never asks for an address goes.
constexpr int NewWindowLifeMs = 30000;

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

bool pdfType(const QString &mimeType)
{
    const QString type = mimeType.toLower();
    return type == u"application/pdf" || type == u"application/x-pdf";
}

} // namespace

// The engine's view: its menu walks the host's one history, not the
// engine's own, and speaks Japanese.
class Engine::View_ : public QWebEngineView
{
public:
    View_(EngineHost *host, QWidget *parent)
        : QWebEngineView(parent)
        , m_host(host)
    {
    }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu *menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const std::pair<QWebEnginePage::WebAction, int> walks[] = {{QWebEnginePage::Back, -1},
                                                                   {QWebEnginePage::Forward, 1}};
        for (const auto &[action, step] : walks) {
            QAction *engine = page()->action(action);
            if (!menu->actions().contains(engine))
                continue;
            auto *own = new QAction(step < 0 ? QStringLiteral("戻る") : QStringLiteral("進む"), menu);
            own->setEnabled(m_host->CanWalk(step));
            connect(own, &QAction::triggered, this, [host = m_host, step = step] {
                try {
                    host->Walk(step);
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
    EngineHost *m_host;
};

// A window that a page opened: its address goes to the host as a link's
// does, and the window goes.
class Engine::NewWindow : public QWebEnginePage
{
public:
    NewWindow(QWebEngineProfile *profile, EngineHost *host, QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_host(host)
    {
        QTimer::singleShot(NewWindowLifeMs, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && !m_done) {
            m_done = true;
            m_host->FollowLink(url);
            deleteLater();
        }
        return false;
    }

private:
    EngineHost *m_host;
    bool m_done = false;
};

// The engine's page: navigations that the page itself starts (links, script)
// go to the host, which decides where they are shown.
class Engine::Page : public QWebEnginePage
{
public:
    Page(QWebEngineProfile *profile, EngineHost *host, QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_host(host)
    {
    }
    // Set just before the engine loads an address the host gave it.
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
            return !m_host->FollowLink(url);
        default:
            // Redirects replace the entry (the address is updated as it
            // changes); posted forms and reloads stay with the engine while
            // they stay on the trusted sites.
            return !m_host->RefuseUntrusted(url);
        }
    }
    // Links that ask for a new window open in the same view, through a page
    // that never shows: adopting the window itself would replace this page's
    // document by the window's empty one even where the host sends the
    // address elsewhere.
    QWebEnginePage *createWindow(WebWindowType) override { return new NewWindow(profile(), m_host, this); }

private:
    EngineHost *m_host;
};

Engine::Engine(EngineHost *host, QWidget *viewParent, QObject *parent)
    : QObject(parent)
    , m_host(host)
{
    // The engine takes the language of its own texts (menus, error pages,
    // navigator.language) from the default locale when it starts: Japanese,
    // whatever the desktop's language. A --lang switch is overruled by it.
    const QLocale desktop;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // A profile without a storage name is off the record: cookies, cache and
    // history stay in memory and go with the program.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setHttpCacheMaximumSize(CacheBytes);
    m_profile->setHttpAcceptLanguage(AcceptLanguage);
    QWebEngineSettings *settings = m_profile->settings();
    // Guides are shown by the browser's own view: a PDF that the engine meets
    // becomes a download, which is handed to the host.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &Engine::download);

    m_view = new View_(host, viewParent);
    m_page = new Page(m_profile, host, this);
    m_view->setPage(m_page);
    for (const auto &[action, text] : EngineTexts)
        if (QAction *item = m_page->action(action))
            item->setText(QString::fromUtf16(text));
    connect(m_view, &QWebEngineView::loadFinished, this, &Engine::Loaded);
    connect(m_view, &QWebEngineView::urlChanged, this, &Engine::UrlChanged);
    connect(m_view, &QWebEngineView::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    emit Crashed();
            });
    connect(m_view, &QWebEngineView::printRequested, this, &Engine::print);
    connect(m_page, &QWebEnginePage::findTextFinished, this, [this](const QWebEngineFindTextResult &result) {
        emit FindCount(result.activeMatch(), result.numberOfMatches());
    });
    QLocale::setDefault(desktop);
}

Engine::~Engine()
{
    // The page must go before its profile.
    delete m_view;
    delete m_page;
}

void Engine::Load(const QUrl &url)
{
    m_page->ownLoad = true;
    m_view->load(url);
}

void Engine::Stop()
{
    m_view->stop();
}

void Engine::Find(const QString &text, bool backward)
{
    m_page->findText(text, backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
}

void Engine::download(QWebEngineDownloadRequest *request)
{
    if (pdfType(request->mimeType())) {
        // A guide reached inside the engine (a redirect, a posted form).
        const QUrl url = request->url();
        request->cancel();
        m_host->GuideReached(url);
        return;
    }
    m_host->FileReached(request->url());
    const QString path =
        QFileDialog::getSaveFileName(m_view, QStringLiteral("ダウンロードしたファイルの保存先"),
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

void Engine::print()
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), m_view);
    dialog.setWindowTitle(QStringLiteral("ページの印刷"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The engine prints asynchronously; the printer lives until it is done,
    // or until the engine goes, whichever comes first.
    auto *job = new QObject(this);
    connect(m_view, &QWebEngineView::printFinished, job, [printer, job](bool) { job->deleteLater(); });
    m_view->print(printer.get());
}

} // namespace platform

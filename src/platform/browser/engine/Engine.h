#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace platform {

// What the engine asks of the browser it shows pages for. The engine decides
// nothing about where an address goes: every navigation a page starts comes
// here first.
class EngineHost
{
public:
    // A link, a typed address, a script's navigation or a new window's
    // address: true when the browser takes it (the engine then does not load
    // it itself).
    virtual bool FollowLink(const QUrl &url) = 0;
    // A redirect, a posted form or a reload: true when the browser stops it
    // there (it leads off the trusted sites).
    virtual bool RefuseUntrusted(const QUrl &url) = 0;
    // The engine's menu walks the browser's history, not the engine's own.
    virtual bool CanWalk(int step) const = 0;
    // Throws platform::Error when there is no entry to go to.
    virtual void Walk(int step) = 0;
    // The engine met a guide (PDF) where a page was loading: the browser
    // shows it in its own view.
    virtual void GuideReached(const QUrl &url) = 0;
    // The engine is about to save a file that the address led to: no visit.
    virtual void FileReached(const QUrl &url) = 0;

protected:
    ~EngineHost() = default;
};

// Qt WebEngine, the only part of the program that touches it: an
// off-the-record profile (nothing on disk), one view and its page, windows
// that pages open, downloads and printing of pages. The engine in Debian 12
// gets no security updates, so it is given the program's own sites alone;
// the host sees to that. It starts on first use: until a web page is opened
// no engine process runs.
class Engine : public QObject
{
    Q_OBJECT

public:
    // The view is made a child of viewParent.
    Engine(EngineHost *host, QWidget *viewParent, QObject *parent = nullptr);
    ~Engine() override;

    QWebEngineView *View() const { return m_view; }
    // Loads an address that the host decided the engine shows.
    void Load(const QUrl &url);
    void Stop();
    // The engine's own find in the page; an empty text ends it.
    void Find(const QString &text, bool backward = false);

signals:
    void Loaded(bool ok);
    // A redirect inside the engine: the page's address changed.
    void UrlChanged(const QUrl &url);
    // The renderer process ended abnormally.
    void Crashed();
    void FindCount(int active, int count);

private:
    class View_;
    class Page;
    class NewWindow;

    void download(QWebEngineDownloadRequest *request);
    void print();

    EngineHost *m_host;
    QWebEngineProfile *m_profile;
    QWebEngineView *m_view;
    Page *m_page;
};

} // namespace platform

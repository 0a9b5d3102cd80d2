// Where each address ends, whatever brought it there: pages of the trusted
// site in the engine, guides from anywhere in the guide view, every other page
// in the desktop's web browser, which a script stands in for. One loopback
// server is both sites: as 127.0.0.1 it is the trusted one, as localhost
// another (same port, other host, other origin).

#include <QBuffer>
#include <QLabel>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStackedWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include "platform/browser/guide/GuideView.h"
#include "platform/browser/WebBrowser.h"
#include "support/DesktopBrowser.h"
#include "support/GuideFixtures.h"
#include "support/LoopbackServer.h"
#include "support/ModalBox.h"
#include "support/WindowTestMain.h"

using platform::WebBrowser;

using namespace Qt::StringLiterals;

namespace {

QByteArray guide(const QString &title)
{
    return fixtures::drawnGuide(1, fixtures::HeadBlue, title);
}

QByteArray html(const QByteArray &title, const QByteArray &body = {})
{
    return LoopbackServer::ok("<!DOCTYPE html><html><head><meta charset=utf-8><title>" + title + "</title></head><body>"
                                  + body + "</body></html>",
                              "text/html; charset=utf-8");
}

QByteArray moved(const QString &location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location.toLatin1()
        + "\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nmoved";
}

// What the browser sends when it looks at the first bytes of an answer; the
// engine asks with an Accept of its own.
const QByteArray FirstLookAccept = "application/pdf,text/html;q=0.9,*/*;q=0.8";

} // namespace

class tst_Navigation : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<StandInDesktopBrowser> desktop;
    std::unique_ptr<WebBrowser> browser;
    quint16 closedPort = 0;

    QString here(const char *path) const { return server->url(QString::fromLatin1(path)); }
    QString elsewhere(const char *path) const
    {
        return u"http://localhost:%1"_s.arg(server->port()) + QString::fromLatin1(path);
    }
    QLabel *note() const { return browser->findChild<QLabel *>(u"OpenedOutsideNote"_s); }

    // Waits until url is the current entry and shown, by the guide view or
    // by the engine.
    bool shown(const QUrl &url, bool guide, int timeoutMs = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (browser->Url() == url && !browser->Loading() && browser->ShowsGuide() == guide) {
                if (guide && browser->Guide()->isVisible() && browser->Guide()->Document())
                    return true;
                if (!guide && browser->EngineStarted() && browser->View()->isVisible() && browser->View()->url() == url)
                    return true;
            }
            QTest::qWait(20);
        }
        qWarning() << "shown" << browser->Url() << browser->ShowsGuide() << "wanted" << url << guide;
        return false;
    }

    // Nothing but the browser's own first look ever reached the other site:
    // the engine never loaded, posted to or followed a redirect there.
    void engineNeverWentElsewhere()
    {
        for (const LoopbackServer::Request &request : server->requests()) {
            if (!request.header("Host").startsWith("localhost"))
                continue;
            QVERIFY2(request.method == "GET" && request.header("Accept") == FirstLookAccept, request.raw.constData());
        }
    }

    struct History
    {
        int count, index;
        QUrl url;
        bool guide;
        bool operator==(const History &) const = default;
    };
    History history() const
    {
        return {browser->HistoryCount(), browser->HistoryIndex(), browser->Url(), browser->ShowsGuide()};
    }

private slots:
    void initTestCase()
    {
        desktop = std::make_unique<StandInDesktopBrowser>();
        QVERIFY2(desktop->problem().isEmpty(), qPrintable(desktop->problem()));
        // A port that was just listened on and is closed again: refused.
        closedPort = LoopbackServer().port();
        server = std::make_unique<LoopbackServer>();
        server->setRoute("/g/1.pdf", LoopbackServer::ok(guide(u"401"_s), "application/pdf"));
        server->setRoute("/g/2.pdf", LoopbackServer::ok(guide(u"412"_s), "application/pdf"));
        server->setRoute("/p/2.htm", html("two"));
        server->setRoute("/p/other.htm", html("other"));
        server->setRoute("/r/out", moved(elsewhere("/p/other.htm")));
        server->setRoute("/r/in", moved(here("/p/2.htm")));
    }

    void cleanupTestCase()
    {
        server.reset();
        desktop.reset();
    }

    void init()
    {
        browser = std::make_unique<WebBrowser>();
        browser->TrustSites({here("")});
        browser->resize(800, 500);
        browser->show();
        QVERIFY(QTest::qWaitForWindowExposed(browser.get()));
        server->clear();
        desktop->clear();
    }

    void cleanup() { browser.reset(); }

    void trustedOrigins_data()
    {
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("trusted");
        const QStringList sites{u"http://www.polkamina.example"_s, u"http://www.kalu-author.example/~kalu"_s};
        QTest::newRow("a page of the site") << sites << u"http://www.polkamina.example/news/1.htm"_s << true;
        QTest::newRow("the author's site, outside its own path")
            << sites << u"http://www.kalu-author.example/other/"_s << true;
        QTest::newRow("default port written out") << sites << u"http://www.polkamina.example:80/"_s << true;
        QTest::newRow("host in capitals") << sites << u"HTTP://WWW.Polkamina.EXAMPLE/"_s << true;
        QTest::newRow("another port") << sites << u"http://www.polkamina.example:8080/"_s << false;
        QTest::newRow("https for an http site") << sites << u"https://www.polkamina.example/"_s << false;
        QTest::newRow("a subdomain") << sites << u"http://news.www.polkamina.example/"_s << false;
        QTest::newRow("the host as a prefix") << sites << u"http://www.polkamina.example.net/"_s << false;
        QTest::newRow("the site as user name") << sites << u"http://www.polkamina.example@evil.example/"_s << false;
        QTest::newRow("not a web address") << sites << u"ftp://www.polkamina.example/"_s << false;
        QTest::newRow("https site, port 443 written out")
            << QStringList{u"https://h.example"_s} << u"https://h.example:443/a"_s << true;
        QTest::newRow("no site trusted") << QStringList() << u"http://www.polkamina.example/"_s << false;
    }

    void trustedOrigins()
    {
        QFETCH(QStringList, sites);
        QFETCH(QString, address);
        QFETCH(bool, trusted);
        browser->TrustSites(sites);
        QCOMPARE(browser->Trusts(QUrl(address)), trusted);
    }

    // Each way an address reaches the browser, to each kind of target.
    void navigations_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("end"); // engine, guide or desktop
        QTest::addColumn<QString>("address"); // shown there, or given to the desktop's browser
        QTest::addColumn<bool>("entry"); // the visit has an entry of its own in the history

        const QStringList ways{u"button"_s,          u"banner"_s,    u"link"_s,
                               u"new-window link"_s, u"form post"_s, u"script location"_s,
                               u"window.open"_s,     u"refresh"_s,   u"context menu"_s};
        const QString unreachable = u"http://localhost:%1/p/x.htm"_s.arg(closedPort);
        struct Target
        {
            const char *name;
            QString address, end, ends;
        };
        const Target targets[] = {
            {"page elsewhere", elsewhere("/p/other.htm"), u"desktop"_s, elsewhere("/p/other.htm")},
            {"guide elsewhere", elsewhere("/g/2.pdf"), u"guide"_s, elsewhere("/g/2.pdf")},
            {"page here", here("/p/2.htm"), u"engine"_s, here("/p/2.htm")},
            {"redirect from here to elsewhere", here("/r/out"), u"desktop"_s, elsewhere("/p/other.htm")},
            {"redirect from elsewhere to here", elsewhere("/r/in"), u"engine"_s, here("/p/2.htm")},
            {"page elsewhere that cannot be reached", unreachable, u"desktop"_s, unreachable},
        };
        for (const QString &way : ways)
            for (const Target &target : targets) {
                // A form posted to the trusted site, or a refresh within it,
                // stays with the engine, which shows it in place of the page.
                const bool entry = target.end != u"engine" || target.address != target.ends
                    || (way != u"form post" && way != u"refresh");
                QTest::addRow("%s, %s", qPrintable(way), target.name)
                    << way << target.address << target.end << target.ends << entry;
            }
    }

    void navigations()
    {
        QFETCH(QString, way);
        QFETCH(QString, target);
        QFETCH(QString, end);
        QFETCH(QString, address);
        QFETCH(bool, entry);

        // The program's own calls start from a guide, as after start-up; the
        // page's own from a page of the trusted site that leads to the target.
        const bool fromPage = way != u"button" && way != u"banner";
        QUrl start(here("/g/1.pdf"));
        if (fromPage) {
            const QByteArray to = target.toLatin1();
            QByteArray body = "<a id=a href='" + to
                + "' style='display:block;position:absolute;left:0;top:0;width:300px;height:60px'>"
                  "go</a><a id=w target=_blank href='"
                + to + "' style='position:absolute;top:100px'>new</a><form id=f method=post action='" + to
                + "' style='position:absolute;top:140px'><input name=q value=1></form>";
            if (way == u"refresh")
                body += "<meta http-equiv=refresh content='1; url=" + to + "'>";
            server->setRoute("/p/start.htm", html("start", body));
            start = QUrl(here("/p/start.htm"));
        }
        browser->Navigate(start.toString());
        QVERIFY(shown(start, !fromPage));
        const History before = history();
        server->clear();

        if (way == u"button") {
            browser->Navigate(target);
        } else if (way == u"banner") {
            browser->NavigateWeb(target);
        } else if (way == u"context menu") {
            // The engine's own menu on the link, and its item that opens it.
            // A click that comes before the renderer has laid the page out
            // is lost: click again.
            const auto popup = [] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); };
            for (int attempt = 0; attempt < 10; ++attempt) {
                QTest::mouseClick(browser->View()->focusProxy(), Qt::RightButton, {}, QPoint(40, 20));
                if (QTest::qWaitFor([&] { return popup() != nullptr; }, 1000))
                    break;
            }
            QMenu *menu = popup();
            QVERIFY2(menu, "no menu on the link");
            QAction *open = nullptr;
            for (QAction *action : menu->actions())
                if (!open && action->text() == u"リンクを開く"_s && action->isEnabled())
                    open = action;
            QVERIFY2(open, "no item opens the link");
            open->trigger();
            menu->close();
        } else {
            const QString script = way == u"link" ? u"document.getElementById('a').click()"_s
                : way == u"new-window link"       ? u"document.getElementById('w').click()"_s
                : way == u"form post"             ? u"document.getElementById('f').submit()"_s
                : way == u"script location"       ? u"location.href = '%1'"_s.arg(target)
                : way == u"window.open"           ? u"window.open('%1')"_s.arg(target)
                                                  : QString();
            if (!script.isEmpty())
                browser->View()->page()->runJavaScript(script);
        }

        if (end == u"desktop") {
            QTRY_COMPARE_WITH_TIMEOUT(desktop->opened(), QStringList{address}, 15000);
            // The area and its history stay as they were.
            QVERIFY(!browser->Loading());
            QCOMPARE(history(), before);
            if (fromPage)
                QVERIFY(browser->View()->isVisible() && browser->View()->url() == start);
            else
                QVERIFY(browser->Guide()->isVisible());
            QVERIFY(note()->isVisible());
            QCOMPARE(note()->text(), u"Web ブラウザーで開きました: localhost:%1"_s.arg(QUrl(address).port()));
        } else if (entry) {
            QVERIFY(shown(QUrl(address), end == u"guide"));
            QCOMPARE(browser->HistoryCount(), before.count + 1);
            QCOMPARE(browser->HistoryIndex(), before.index + 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(browser->View()->url() == QUrl(address) && browser->View()->title() == u"two"_s,
                                     15000);
            QVERIFY(browser->View()->isVisible());
            QCOMPARE(history(), before);
        }
        if (end != u"desktop") {
            QCOMPARE(desktop->opened(), QStringList());
            QVERIFY(!note()->isVisible());
        }
        engineNeverWentElsewhere();
    }

    // A page of the trusted site that has since moved to another site, met
    // again by a walk through the history: the engine is stopped at the
    // redirect, the page opens in the desktop's browser and the walk does not
    // count.
    void walkToAPageThatMovedAway()
    {
        server->setRoute("/p/moving.htm", html("moving"));
        browser->Navigate(here("/p/moving.htm"));
        QVERIFY(shown(QUrl(here("/p/moving.htm")), false));
        browser->Navigate(here("/g/1.pdf"));
        QVERIFY(shown(QUrl(here("/g/1.pdf")), true));
        const History before = history();
        server->setRoute("/p/moving.htm", moved(elsewhere("/p/other.htm")));
        server->clear();
        browser->GoBack();
        QTRY_COMPARE_WITH_TIMEOUT(desktop->opened(), QStringList{elsewhere("/p/other.htm")}, 15000);
        QVERIFY(server->paths().contains("/p/moving.htm"));
        QCOMPARE(history(), before);
        QVERIFY(!browser->Loading());
        QVERIFY(browser->Guide()->isVisible());
        engineNeverWentElsewhere();
        // The walk goes on from where it stood.
        server->setRoute("/p/moving.htm", html("moving"));
        browser->GoBack();
        QVERIFY(shown(QUrl(here("/p/moving.htm")), false));
        QCOMPARE(browser->HistoryIndex(), 0);
    }

    // A guide from another site, walked back to once the browser no longer
    // holds it, has become a page there: the desktop's browser opens it and
    // the walk stays where it began.
    void walkToAGuideElsewhereThatBecameAPage()
    {
        server->setRoute("/g/away.pdf", LoopbackServer::ok(guide(u"499"_s), "application/pdf"));
        browser->Navigate(elsewhere("/g/away.pdf"));
        QVERIFY(shown(QUrl(elsewhere("/g/away.pdf")), true));
        // Enough guides after it that its document is let go.
        for (int i = 0; i < WebBrowser::KeptDocuments; ++i) {
            browser->Navigate(here(i % 2 ? "/g/1.pdf" : "/g/2.pdf"));
            QVERIFY(shown(QUrl(here(i % 2 ? "/g/1.pdf" : "/g/2.pdf")), true));
        }
        server->setRoute("/g/away.pdf", html("away"));
        for (int i = 0; i < WebBrowser::KeptDocuments - 1; ++i)
            browser->GoBack();
        QVERIFY(shown(QUrl(here("/g/2.pdf")), true));
        const History before = history();
        QCOMPARE(before.index, 1);
        // A drawing or a reading of it still in a worker's hands holds the
        // document until the worker answers (slow under the sanitizers).
        QTRY_COMPARE_WITH_TIMEOUT(browser->Workers()->Pending(), 0, 15000);
        browser->GoBack();
        QTRY_COMPARE_WITH_TIMEOUT(desktop->opened(), QStringList{elsewhere("/g/away.pdf")}, 15000);
        QCOMPARE(history(), before);
        QVERIFY(!browser->Loading());
        QVERIFY(browser->Guide()->isVisible());
        QVERIFY(!browser->EngineStarted());
    }

    // The note says where the page went, in the area's bottom-left corner
    // above whatever the area shows, and goes by itself.
    void noteShownAndGone()
    {
        browser->Navigate(here("/p/2.htm"));
        QVERIFY(shown(QUrl(here("/p/2.htm")), false));
        QVERIFY(!note()->isVisible());
        browser->NavigateWeb(elsewhere("/p/other.htm"));
        QTRY_VERIFY_WITH_TIMEOUT(note()->isVisible(), 15000);
        QCOMPARE(note()->text(), u"Web ブラウザーで開きました: localhost:%1"_s.arg(server->port()));
        QCOMPARE(note()->geometry().bottomLeft(), browser->rect().bottomLeft());
        QVERIFY(browser->rect().contains(note()->geometry()));
        const QObjectList layers = browser->children();
        QVERIFY(layers.indexOf(note()) > layers.indexOf(browser->findChild<QStackedWidget *>()));
        // It shows on screen over the page.
        const QImage area = browser->grab().toImage();
        const QPoint margin = (note()->geometry().topLeft() + QPoint(2, 2)) * browser->devicePixelRatio();
        QCOMPARE(area.pixelColor(margin), note()->palette().color(QPalette::ToolTipBase));
        browser->resize(700, 400);
        QCOMPARE(note()->geometry().bottomLeft(), browser->rect().bottomLeft());
        QTRY_VERIFY_WITH_TIMEOUT(!note()->isVisible(), WebBrowser::NoteMs + 3000);
        QCOMPARE(desktop->opened(), QStringList{elsewhere("/p/other.htm")});
    }

    // A desktop that cannot open an address: the default error handler's box
    // says so, and nothing else changes.
    void noDesktopBrowser()
    {
        browser->Navigate(here("/g/1.pdf"));
        QVERIFY(shown(QUrl(here("/g/1.pdf")), true));
        const History before = history();
        StandInDesktopBrowser::Missing missing(*desktop);
        BoxWatcher boxes;
        browser->NavigateWeb(elsewhere("/p/other.htm"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 15000);
        const SeenBox box = boxes.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QStringList{u"OK"_s});
        QVERIFY2(
            box.text.startsWith(u"このアドレスを開く Web ブラウザーが見つかりません: "_s + elsewhere("/p/other.htm")),
            qPrintable(box.text));
        QCOMPARE(history(), before);
        QVERIFY(!browser->Loading());
        QVERIFY(browser->Guide()->isVisible());
        QVERIFY(!note()->isVisible());
        QCOMPARE(desktop->opened(), QStringList());
    }
};

KALU_WINDOW_TEST_MAIN(tst_Navigation)
#include "tst_navigation.moc"

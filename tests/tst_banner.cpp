// The banner: the minute's tick against a loopback author's site, what each
// failing step leaves behind, and the press on the banner.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QtTest>

#include "Sites.h"
#include "Unit1.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileStream.h"
#include "platform/browser/WebBrowser.h"
#include "support/DesktopBrowser.h"
#include "support/LoopbackServer.h"
#include "support/ModalBox.h"
#include "support/Pictures.h"
#include "support/TestSite.h"
#include "support/WindowTestMain.h"

using namespace Qt::StringLiterals;

namespace {

// Reads the whole file, or gives the marker "<missing>" when it cannot be opened, so a missing
// file or a folder compares as a value of its own rather than as empty bytes.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : "<missing>"_ba;
}

// Samples the pixmap the label holds, in the picture's own coordinates, so it checks what was
// loaded whatever part of it the label's box cuts off.
QColor shownAt(const QLabel *label, QPoint p)
{
    return label->pixmap().toImage().pixelColor(p);
}

// Allows up to 11 per channel because the banners are JPEGs and come back slightly off: a red of
// 200 read as 207 passes, as 212 fails.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12
           && std::abs(a.blue() - b.blue()) < 12;
}

// A failing answer with no body; as a picture or target route it makes that step of the tick fail
// with the status line as its message.
const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

} // namespace

// Drives TForm1's minute tick against a loopback server on the test site's port, with the clock
// held at 21:<minute> so each test picks its slot by setting minute.
class tst_Banner : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> server;
    // Made the working folder, so the banner file the tick writes under a relative name lands
    // here.
    QTemporaryDir work;
    // One window for the whole run, built in initTestCase and deleted in cleanupTestCase; tests
    // share its state, so init resets what they change.
    TForm1 *form = nullptr;
    // Read by the clock source at every call, so setting it just before a tick chooses the slot.
    int minute = 0;

    // A press on the banner before its first tick, which can only be made
    // before any test ticks: made once the window is up, checked by its test.
    struct
    {
        bool noAddress = false;
        QString label;
        // Starts at -1 so that a press that was never recorded fails the comparison with 0.
        qsizetype navigations = -1;
        int entriesBefore = -1, entriesAfter = -1;
    } beforeFirstTick;

    // Runs the tick directly and synchronously, whatever the timer's interval; an empty string
    // means the tick went through, otherwise it is the platform::Error's message.
    QString tickError()
    {
        try {
            form->Timer1Timer();
        } catch (const platform::Error &e) {
            return e.message();
        }
        return {};
    }

    QString banner(int slot) const { return AuthorSite + u"/cm/kalu/"_s + QString::number(slot) + u".jpg"_s; }
    // The slot number has no leading zero: slot 9 gives "/~kalu/cm/kalu/9.jpg".
    QByteArray bannerPath(int slot) const { return "/~kalu/cm/kalu/" + QByteArray::number(slot) + ".jpg"; }
    // Slot 3 gives "/~kalu/cm/kalu/cm3.txt".
    QByteArray targetPath(int slot) const { return "/~kalu/cm/kalu/cm" + QByteArray::number(slot) + ".txt"; }

    // Routes both requests a tick makes for one slot; slotByMinute shows the picture is asked for
    // before the target.
    void serveSlot(int slot, QColor colour, const QByteArray &target)
    {
        server->setRoute(bannerPath(slot), LoopbackServer::ok(jpeg(colour), "image/jpeg"));
        server->setRoute(targetPath(slot), LoopbackServer::ok(target, "text/plain"));
    }

private slots:
    // The working folder, server and clock are set up before the window exists, so any time the
    // form reads is 21:<minute> and any file lands in work.
    void initTestCase()
    {
        QVERIFY(work.isValid());
        QVERIFY(QDir::setCurrent(work.path()));
        server = std::make_unique<LoopbackServer>(TestSite::Port());
        // These routes stay for the whole run: the per-test server->clear() empties only the
        // request log, as failingSteps shows by routing before clearing and still finding its
        // paths served.
        server->setRoute("/weekly/proglist/401.pdf", LoopbackServer::ok("%PDF-1.4\n", "application/pdf"));
        server->setRoute("/news/1.htm", LoopbackServer::ok("<html><body>news 1</body></html>", "text/html"));
        server->setRoute("/news/2.htm", LoopbackServer::ok("<html><body>news 2</body></html>", "text/html"));
        // The date is fixed and only the minute varies; the lambda captures this and so must be
        // cleared before the test object goes.
        platform::Clock::SetSource([this] { return QDateTime(QDate(2026, 12, 11), QTime(21, minute)); });
        form = new TForm1;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));

        // The press is made here because it has to come before any tick, and every test after this
        // can tick.
        beforeFirstTick.noAddress = CmUrl.isEmpty();
        beforeFirstTick.label = form->Label1->text();
        // The spy is attached before the press so a navigation it starts would be counted.
        QSignalSpy navigations(form->WebBrowser1, &platform::WebBrowser::Navigating);
        beforeFirstTick.entriesBefore = form->WebBrowser1->HistoryCount();
        QTest::mousePress(form->Image1, Qt::LeftButton);
        beforeFirstTick.navigations = navigations.size();
        beforeFirstTick.entriesAfter = form->WebBrowser1->HistoryCount();
    }

    void cleanupTestCase()
    {
        delete form;
        platform::Clock::SetSource({});
        server.reset();
        // Leaves the temporary folder so it is no longer the current one when the test object and
        // work go away.
        QDir::setCurrent(QDir::tempPath());
    }

    // No banner address yet, the clock at 21:00, the working folder, the
    // minute's interval and an empty server log.
    void init()
    {
        // Tests set CmUrl directly; clearing it keeps one press test's target from leaking into
        // the next.
        CmUrl.clear();
        minute = 0;
        // readOnlyFolder moves the current folder and failingTicksReportOnceWhileOpen shortens the
        // interval; both are put back here in case such a test stopped early.
        QVERIFY(QDir::setCurrent(work.path()));
        form->Timer1->setInterval(TForm1::TimerIntervalMs);
        server->clear();
    }

    // A test that leaves a box open, such as an error shown on a press, fails here.
    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    void pressBeforeTheFirstTickOpensNothing()
    {
        QVERIFY(beforeFirstTick.noAddress);
        // The label still shows its design-time text, so nothing set it before the first tick.
        QCOMPARE(beforeFirstTick.label, u"Label1"_s);
        QCOMPARE(beforeFirstTick.navigations, 0);
        QCOMPARE(beforeFirstTick.entriesAfter, beforeFirstTick.entriesBefore);
    }

    // The slot is the minute divided by three, rounded down: 2 gives 0, 3 gives 1, 27 gives 9, 59
    // gives 19.
    void slotByMinute_data()
    {
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("slot");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("2") << 2 << 0;
        QTest::newRow("3") << 3 << 1;
        QTest::newRow("27: no leading zero") << 27 << 9;
        QTest::newRow("59") << 59 << 19;
    }
    void slotByMinute()
    {
        QFETCH(int, minute);
        QFETCH(int, slot);
        // The fetched local hides the member, so the member is named through this.
        this->minute = minute;
        server->clear();
        serveSlot(slot, Qt::blue, "http://127.0.0.1/x");
        QCOMPARE(tickError(), QString());
        QCOMPARE(form->Label1->text(), QString::number(slot));
        // Exactly two requests per tick, picture first and target second.
        QCOMPARE(server->paths(), (QList<QByteArray>{bannerPath(slot), targetPath(slot)}));
    }

    void requestOnTheWire()
    {
        // What the tick sends, and its own cookies coming back.
        minute = 4;
        server->clear();
        server->setRoute(bannerPath(1), LoopbackServer::ok(jpeg(Qt::red), "image/jpeg",
                                                           "Set-Cookie: cmvisit=7; Path=/~kalu/cm\r\n"));
        server->setRoute(targetPath(1), LoopbackServer::ok("http://127.0.0.1/", "text/plain"));
        QCOMPARE(tickError(), QString());
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 2);
        // The Host header carries the port because the server does not listen on the default HTTP
        // port.
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server->port());
        QCOMPARE(requests[0].raw, "GET /~kalu/cm/kalu/1.jpg HTTP/1.1\r\nHost: " + host
                                      + "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                                        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
        // The cookie set with the picture's answer has Path /~kalu/cm, which covers the target's
        // path, so it goes back with the second request.
        QCOMPARE(requests[1].header("Cookie"), "cmvisit=7"_ba);
        QCOMPARE(requests[1].header("Connection"), QByteArray());
    }

    void goodTick()
    {
        minute = 5;
        const QByteArray picture = jpeg(QColor(200, 40, 160), {400, 120});
        server->setRoute(bannerPath(1), LoopbackServer::ok(picture, "image/jpeg"));
        server->setRoute(targetPath(1), LoopbackServer::ok("http://127.0.0.1:" + QByteArray::number(server->port())
                                                               + "/news/1.htm\r\n",
                                                           "text/plain"));
        QCOMPARE(tickError(), QString());
        // The banner file holds the downloaded bytes unchanged.
        QCOMPARE(readFile(TForm1::BannerFile), picture);
        // Shown at its own size from the corner, cut off by the box.
        QCOMPARE(form->Image1->pixmap().size(), QSize(400, 120));
        // The box stays 321×81 while the picture is 400×120, so the picture is not scaled to fit.
        QCOMPARE(form->Image1->size(), QSize(321, 81));
        QVERIFY(near(shownAt(form->Image1, {10, 10}), QColor(200, 40, 160)));
        QVERIFY(form->Image1->isVisible());
        QCOMPARE(CmUrl, "http://127.0.0.1:" + QByteArray::number(server->port()) + "/news/1.htm\r\n");
    }

    void pressOpensTheTarget_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }
    void pressOpensTheTarget()
    {
        QFETCH(int, button);
        CmUrl = server->url(u"/news/1.htm").toLatin1() + "\r\n";
        QSignalSpy navigations(form->WebBrowser1, &platform::WebBrowser::Navigating);
        // Any button and modifier opens the target; the point only has to lie inside the 321×81
        // box.
        QTest::mousePress(form->Image1, Qt::MouseButton(button), Qt::ShiftModifier, QPoint(300, 70));
        // The Navigating signal is checked straight after the press, so it is emitted during the
        // press itself; the load is then awaited below.
        QCOMPARE(navigations.size(), 1);
        QCOMPARE(navigations[0][0].toUrl(), QUrl(server->url(u"/news/1.htm")));
        QTRY_COMPARE_WITH_TIMEOUT(form->WebBrowser1->Url(), QUrl(server->url(u"/news/1.htm")), 10000);
        // Releases the button so later presses start from a clean state.
        QTest::mouseRelease(form->Image1, Qt::MouseButton(button));
    }

    // A target on another site (same server, another host name) opens in the
    // desktop's browser; the area keeps what it showed, the history as it was.
    void pressOpensAnotherSiteInTheDesktopBrowser()
    {
        StandInDesktopBrowser desktop;
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        platform::WebBrowser *browser = form->WebBrowser1;
        // Waits out any earlier load so the address and history recorded next are settled.
        QTRY_VERIFY_WITH_TIMEOUT(!browser->Loading(), 10000);
        const QUrl shown = browser->Url();
        const int entries = browser->HistoryCount(), index = browser->HistoryIndex();
        const QString target = u"http://localhost:%1/news/2.htm"_s.arg(server->port());
        CmUrl = target.toLatin1() + "\r\n";
        QTest::mousePress(form->Image1, Qt::LeftButton);
        QTest::mouseRelease(form->Image1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(desktop.opened(), QStringList{target}, 15000);
        QVERIFY(!browser->Loading());
        QCOMPARE(browser->Url(), shown);
        QCOMPARE(browser->HistoryCount(), entries);
        QCOMPARE(browser->HistoryIndex(), index);
        // The browser looked at the answer's first bytes; the engine never asked.
        QList<QByteArray> elsewhere;
        for (const LoopbackServer::Request &request : server->requests())
            if (request.header("Host").startsWith("localhost"))
                elsewhere << request.target;
        QCOMPARE(elsewhere, QList<QByteArray>{"/news/2.htm"});
    }

    void doubleClickNavigatesTwice()
    {
        CmUrl = server->url(u"/news/1.htm").toLatin1() + "\r\n";
        QSignalSpy navigations(form->WebBrowser1, &platform::WebBrowser::Navigating);
        // Through the window, so that the platform's double-click detection runs.
        const QPoint at = form->Image1->mapTo(form, QPoint(20, 20));
        QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {}, at);
        // A double-click counts as two presses, each one navigating.
        QCOMPARE(navigations.size(), 2);
        QCOMPARE(navigations[1][0].toUrl(), QUrl(server->url(u"/news/1.htm")));
    }

    void failingSteps_data()
    {
        QTest::addColumn<QString>("plant");   // what lies in the working folder before the tick
        QTest::addColumn<QByteArray>("picture"); // raw response for the banner; empty: a good one
        QTest::addColumn<QByteArray>("target");  // raw response for the target; empty: a good one
        QTest::addColumn<QString>("error");      // expected message; %1 is the banner file's full path
        QTest::addColumn<bool>("requested");     // was the picture asked for
        QTest::addColumn<QByteArray>("fileAfter"); // "<old>" stays, "<new>" the new picture
        QTest::addColumn<bool>("pictureReplaced");
        QTest::addColumn<bool>("cmUrlReplaced");

        const QByteArray html = LoopbackServer::ok("<html><body>moved</body></html>", "text/html");
        // After a 404 the expected file is empty bytes, so the file has been created and left
        // empty; the shown picture and CmUrl stay as they were.
        QTest::newRow("picture 404") << QString() << notFound << QByteArray() << u"HTTP/1.1 404 Not Found"_s << true
                                     << QByteArray() << false << false;
        // The HTML is written to the banner file as it came, and the error comes from reading it
        // as a JPEG.
        QTest::newRow("HTML sent as the picture")
            << QString() << html << QByteArray() << u"JPEG エラー #53"_s << true
            << "<html><body>moved</body></html>"_ba << false << false;
        QTest::newRow("empty picture") << QString() << LoopbackServer::ok({}, "image/jpeg") << QByteArray()
                                       << u"JPEG エラー #42"_s << true << QByteArray() << false << false;
        // The picture is saved and shown before the target is fetched; only CmUrl keeps its old
        // value when the target fails.
        QTest::newRow("target 404 after a good picture")
            << QString() << QByteArray() << notFound << u"HTTP/1.1 404 Not Found"_s << true << "<new>"_ba
            << true << false;
        // Not requested: creating the file fails before the picture is asked for.
        QTest::newRow("planted symlink") << u"symlink"_s << QByteArray() << QByteArray()
                                         << u"ファイル \"%1\" を作成できません。Too many levels of symbolic links"_s
                                         << false << "<old>"_ba << false << false;
        QTest::newRow("a folder in the way") << u"folder"_s << QByteArray() << QByteArray()
                                             << u"ファイル \"%1\" を作成できません。Is a directory"_s << false
                                             << "<old>"_ba << false << false;
        QTest::newRow("held by another program")
            << u"locked"_s << QByteArray() << QByteArray()
            << u"ファイル \"%1\" を作成できません。Resource temporarily unavailable"_s << false
            << "<old>"_ba << false << false;
    }
    void failingSteps()
    {
        QFETCH(QString, plant);
        QFETCH(QByteArray, picture);
        QFETCH(QByteArray, target);
        QFETCH(QString, error);
        QFETCH(bool, requested);
        QFETCH(QByteArray, fileAfter);
        QFETCH(bool, pictureReplaced);
        QFETCH(bool, cmUrlReplaced);

        // A known state: a good tick at slot 2 with a green banner.
        minute = 6;
        const QByteArray before = "http://127.0.0.1:" + QByteArray::number(server->port()) + "/news/2.htm";
        serveSlot(2, Qt::green, before);
        QCOMPARE(tickError(), QString());
        const QByteArray oldFile = readFile(TForm1::BannerFile);

        // In every row the label shows 3 afterwards, so it is set before any step that can fail.
        minute = 9; // slot 3
        const QByteArray newPicture = jpeg(Qt::yellow);
        server->setRoute(bannerPath(3), picture.isEmpty() ? LoopbackServer::ok(newPicture, "image/jpeg") : picture);
        server->setRoute(targetPath(3), target.isEmpty() ? LoopbackServer::ok("http://127.0.0.1/3", "text/plain") : target);

        const QString full = QDir::current().absoluteFilePath(TForm1::BannerFile);
        // The link points outside work, so a write through it would show up in precious.
        QTemporaryDir elsewhere;
        const QString linked = elsewhere.filePath(u"precious"_s);
        if (plant == u"symlink") {
            QFile precious(linked);
            QVERIFY(precious.open(QIODevice::WriteOnly));
            precious.write("keep me");
            precious.close();
            // The old banner is removed first, since QFile::link does not replace an existing
            // file.
            QFile::remove(TForm1::BannerFile);
            QVERIFY(QFile::link(linked, TForm1::BannerFile));
        } else if (plant == u"folder") {
            QFile::remove(TForm1::BannerFile);
            QVERIFY(QDir().mkdir(TForm1::BannerFile));
        }

        // Cleared after the setup tick, so paths() lists only the failing tick's requests.
        server->clear();
        const QPixmap shownBefore = form->Image1->pixmap();
        QString message;
        if (plant == u"locked") {
            // Another program holds the file exclusively for the length of the tick.
            QProcess locker;
            // flock -x holds an exclusive lock on the banner file while sleep runs for 5 s; the
            // short wait lets it take the lock before the tick.
            locker.start(u"flock"_s, {u"-x"_s, full, u"sleep"_s, u"5"_s});
            QVERIFY(locker.waitForStarted());
            QTest::qWait(300);
            message = tickError();
            // Killed right after the tick so the lock is gone before the checks and the follow-up
            // tick.
            locker.kill();
            locker.waitForFinished();
        } else {
            message = tickError();
        }

        QCOMPARE(message, error.contains(u"%1") ? error.arg(full) : error);
        QCOMPARE(form->Label1->text(), u"3"_s);
        QCOMPARE(server->paths().contains(bannerPath(3)), requested);
        if (plant == u"symlink") {
            QCOMPARE(readFile(linked), "keep me"_ba);
            QVERIFY(QFileInfo(TForm1::BannerFile).isSymLink());
        } else if (fileAfter == "<old>") {
            // A folder cannot be read as a file, so readFile gives the marker.
            QCOMPARE(readFile(TForm1::BannerFile), plant == u"folder" ? "<missing>"_ba : oldFile);
        } else if (fileAfter == "<new>") {
            QCOMPARE(readFile(TForm1::BannerFile), newPicture);
        } else {
            QCOMPARE(readFile(TForm1::BannerFile), fileAfter);
        }
        if (pictureReplaced)
            QVERIFY(near(shownAt(form->Image1, {5, 5}), Qt::yellow));
        else
            QCOMPARE(form->Image1->pixmap().toImage(), shownBefore.toImage());
        // before has no CRLF, so a CmUrl left alone compares equal to it.
        QCOMPARE(CmUrl, cmUrlReplaced ? "http://127.0.0.1/3"_ba : before);

        // Cleared up, the next tick goes through: the file was closed.
        QFile::remove(TForm1::BannerFile);
        // Only one of the remove and rmdir calls finds anything, depending on the row.
        QDir().rmdir(TForm1::BannerFile);
        server->setRoute(bannerPath(3), LoopbackServer::ok(newPicture, "image/jpeg"));
        server->setRoute(targetPath(3), LoopbackServer::ok("http://127.0.0.1/3", "text/plain"));
        QCOMPARE(tickError(), QString());
        QCOMPARE(readFile(TForm1::BannerFile), newPicture);
    }

    void readOnlyFolder()
    {
        // Folder permissions do not hold back the root user.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QTemporaryDir locked;
        QVERIFY(QDir::setCurrent(locked.path()));
        ::chmod(QFile::encodeName(locked.path()).constData(), 0555);
        minute = 0;
        const QString message = tickError();
        ::chmod(QFile::encodeName(locked.path()).constData(), 0755);
        QDir::setCurrent(work.path());
        QVERIFY(message.startsWith(u"ファイル \""_s + locked.path()));
        // The message names the banner file under the locked folder and ends with the system's
        // reason.
        QVERIFY(message.endsWith(u"を作成できません。Permission denied"_s));
    }

    void javascriptTargetIsRefused()
    {
        CmUrl = "javascript:alert(1)\r\n";
        QSignalSpy navigations(form->WebBrowser1, &platform::WebBrowser::Navigating);
        BoxWatcher boxes;
        QTest::mousePress(form->Image1, Qt::LeftButton);
        // Retried, since the box may only appear once the event loop runs.
        QTRY_COMPARE(boxes.count(), 1);
        const SeenBox seen = boxes.first();
        // A critical box naming the refused target, with no navigation at all.
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QVERIFY2(seen.text.contains(u"javascript:alert(1)"_s), qPrintable(seen.text));
        QCOMPARE(navigations.size(), 0);
    }

    // Targets are handed on as the browser itself would take them: characters
    // that a strict parser refuses are encoded, the closing line break dropped.
    void pressTakesWhatTheBrowserTakes_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("opened");
        // A blank gives %20, a stray % gives %25, | gives %7C and %zz becomes %25zz; rows with and
        // without the closing CRLF open the same way.
        QTest::newRow("blank in the path") << "/news/a b.htm\r\n"_ba << "/news/a%20b.htm"_ba;
        QTest::newRow("stray percent") << "/news/1.htm?rate=100%"_ba << "/news/1.htm?rate=100%25"_ba;
        QTest::newRow("bar in the query") << "/news/1.htm?a|b\r\n"_ba << "/news/1.htm?a%7Cb"_ba;
        QTest::newRow("bad escape") << "/news/%zz.htm"_ba << "/news/%25zz.htm"_ba;
    }
    void pressTakesWhatTheBrowserTakes()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, opened);
        const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(server->port());
        CmUrl = origin + target;
        QSignalSpy navigations(form->WebBrowser1, &platform::WebBrowser::Navigating);
        BoxWatcher boxes;
        QTest::mousePress(form->Image1, Qt::LeftButton);
        QTest::mouseRelease(form->Image1, Qt::LeftButton);
        QVERIFY2(boxes.count() == 0, qPrintable(boxes.first().text));
        QCOMPARE(navigations.size(), 1);
        // Compared as encoded bytes, so the exact escaping counts.
        QCOMPARE(navigations[0][0].toUrl().toEncoded(), origin + opened);
    }

    void failingTicksReportOnceWhileOpen()
    {
        // Through the timer, as the program runs: a failing tick reports, and
        // later ticks that fail while the report is open add no second box.
        minute = 12;
        server->setRoute(bannerPath(4), notFound);
        // At 100 ms several ticks fail during the 600 ms the box is held open.
        form->Timer1->setInterval(100);
        int stillOne = 0;
        BoxWatcher boxes(Qt::Key_Return, [&](QMessageBox *) {
            // Let several ticks fail under it, then close it.
            QTest::qWait(600);
            const auto tops = QApplication::topLevelWidgets();
            // Counts every visible message box among the top-level widgets; exactly one means the
            // ticks failing under it opened none of their own.
            stillOne = int(std::count_if(tops.begin(), tops.end(), [](QWidget *w) {
                return qobject_cast<QMessageBox *>(w) && w->isVisible();
            }));
            // Restored inside the callback, before the box closes, so no fast tick fails again
            // afterwards and opens a second box.
            form->Timer1->setInterval(TForm1::TimerIntervalMs);
        });
        QTRY_VERIFY_WITH_TIMEOUT(boxes.count() > 0, 10000);
        QCOMPARE(stillOne, 1);
        QCOMPARE(boxes.count(), 1);
        // Waits for the box to close so cleanup's check for an open box passes.
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }
};

KALU_WINDOW_TEST_MAIN(tst_Banner)

#include "tst_banner.moc"

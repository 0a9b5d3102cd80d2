// Faults and bad input at each of the three places the program fetches from
// the author's site: the banner picture, the banner target and the start-up
// message. Each case runs through the real windows and client against a
// scripted loopback peer and checks the report's text, how long the window
// was blocked, that nothing but the banner file is written, and that a file
// behind a planted link stays as it was. The matrix is printed at the end.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "Unit1.h"
#include "Unit2.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/HttpClient.h"
#include "platform/browser/WebBrowser.h"
#include "support/LoopbackServer.h"
#include "support/ModalBox.h"
#include "support/Pictures.h"
#include "support/TestSite.h"
#include "support/WindowTestMain.h"

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;
using Script = LoopbackServer::Script;

namespace {

// Both limits go to HttpClient::SetDefaultTimeouts in initTestCase; StallLimit is also a Fault's
// default blocking limit, to which matrix adds 1500 ms of slack, so a normal case may block up to
// 3000 ms.
constexpr auto StallLimit = 1500ms;
constexpr auto TransferLimit = 4000ms;

// The values index Fault::outcome, SiteNames and the paths and goods arrays in matrix, and
// matrix_data walks them from Picture to Message, so all of these must keep the same order.
enum Site { Picture, Target, Message };
const char *const SiteNames[] = {"picture", "target", "message"};
const QColor Banner(30, 90, 200);

// A baseline JPEG whose frame header claims 60000 × 60000.
QByteArray hugeClaim()
{
    // indexOf finds the first FF C0 baseline start-of-frame marker. After it come two length bytes
    // and one precision byte, then the big-endian height at +5 and +6 and the width at +7 and +8.
    // 60000 >> 8 = 234 and 60000 & 0xff = 96, and 234 × 256 + 96 = 60000.
    QByteArray bytes = jpeg(Banner, {16, 16});
    const qsizetype sof = bytes.indexOf("\xff\xc0");
    bytes[sof + 5] = char(60000 >> 8);
    bytes[sof + 6] = char(60000 & 0xff);
    bytes[sof + 7] = char(60000 >> 8);
    bytes[sof + 8] = char(60000 & 0xff);
    return bytes;
}

// Content-Length is whatever the caller passes, so it can differ from the bytes sent after it.
// Extra must end in its own CRLF, because the final "\r\n" closes the header block.
QByteArray head(qsizetype length, const QByteArray &extra = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
           + QByteArray::number(length) + "\r\n" + extra + "\r\n";
}

// The explicit length of 47 keeps the zero bytes inside the stream; without it the constructor
// would stop at the first NUL.
const QByteArray Gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x28\x29\x29\xb0\xd2\xd7\x37\x34\x32\xd7\x33"
                      "\x00\x42\x43\xfd\xbc\xd4\xf2\x62\x7d\x43\xbd\x8c\x92\x5c\x5e\x2e\x00\x38\xf7\x21\x45\x1d"
                      "\x00\x00\x00",
                      47);

// One row of the matrix: a fault, how the peer acts it out, and what each of the three sites
// should report.
struct Fault
{
    // Serves both as the data-row label and as the case column of the printed table.
    const char *name;
    // What the peer sends in place of the good body; nullptr: the peer is down.
    std::function<std::variant<QByteArray, Script>(const QByteArray &good)> reply;
    // Expected outcome per site: the error text, "" for success, "press:<text>"
    // for a good fetch whose target is refused when the banner is pressed,
    // "-" where the case does not apply.
    QString outcome[3];
    // How long the window may stay blocked, before the slack for a loaded machine.
    std::chrono::milliseconds limit = StallLimit;
};

// These texts have no full stop. Matrix adds one with WithFullStop to the expected text, as run
// does to the caught error, so both sides match.
const QString Refused = u"Socket Error # 10061\r\nConnection refused."_s;
const QString TimedOut = u"Socket Error # 10060\r\nConnection timed out."_s;
const QString Reset = u"Socket Error # 10054\r\nConnection reset by peer."_s;
const QString NotHttp = u"Socket Error # 10043\r\nProtocol not supported."_s;
// Begins with "press:", so matrix compares it by prefix against the text of the box the press
// brings up.
const QString NotWeb = u"press:http または https のアドレスではないので開きません"_s;

// Built once; bodies are made when a case runs, so the table itself is small.
const std::vector<Fault> &faults()
{
    using R = std::variant<QByteArray, Script>;
    // Raw sends the bytes as the peer's whole reply, status line included, while body wraps them
    // in a plain 200 reply through LoopbackServer::ok. Each inner lambda captures its bytes by
    // value, so it keeps them after the factory returns.
    const auto raw = [](QByteArray bytes) { return [bytes](const QByteArray &) -> R { return bytes; }; };
    const auto body = [](QByteArray bytes) {
        return [bytes](const QByteArray &) -> R { return LoopbackServer::ok(bytes); };
    };
    // An outcome of "-" makes matrix_data add no row for that site.
    const QString no = u"-"_s;
    // A function-local static, built on the first call. Matrix_data and every matrix run read the
    // same table through the returned reference.
    static const std::vector<Fault> table = {
        // Both sites are one host: with it down the picture fails first.
        {"refused connection", nullptr, {Refused, no, Refused}},
        {"stall before the headers",
         [](const QByteArray &good) -> R { return Script().pause(60000).send(LoopbackServer::ok(good)); },
         {TimedOut, TimedOut, TimedOut}},
        {"stall inside the body",
         [](const QByteArray &good) -> R {
             // Sends the headers and the first half, then waits 60 s before the rest. With a
             // 1000-byte body, 500 bytes arrive and then nothing until the stall limit ends the
             // read.
             return Script().send(head(good.size()) + good.left(good.size() / 2)).pause(60000).send(good.mid(good.size() / 2));
         },
         {TimedOut, TimedOut, TimedOut}},
        {"reset mid-body",
         [](const QByteArray &good) -> R {
             // The headers promise the full length, but the peer resets the connection after half
             // of it.
             return Script().send(head(good.size()) + good.left(good.size() / 2)).reset();
         },
         {Reset, Reset, Reset}},
        {"Content-Length longer than the body",
         [](const QByteArray &good) -> R { return Script().send(head(good.size() + 100) + good); },
         {Reset, Reset, Reset}},
        {"chunked body cut off",
         [](const QByteArray &good) -> R {
             // The chunk size in hex announces the whole body, but only half of it follows, and no
             // closing zero-size chunk is ever sent.
             return Script().send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  + QByteArray::number(good.size(), 16) + "\r\n" + good.left(good.size() / 2));
         },
         {Reset, Reset, Reset}},
        {"empty reply", [](const QByteArray &) -> R { return Script(); }, {Reset, Reset, Reset}},
        {"not HTTP", raw("SSH-2.0-OpenSSH_9.2\r\n"), {NotHttp, NotHttp, NotHttp}},
        {"404", raw("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"),
         {u"HTTP/1.1 404 Not Found"_s, u"HTTP/1.1 404 Not Found"_s, u"HTTP/1.1 404 Not Found"_s}},
        {"500", raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"),
         {u"HTTP/1.1 500 Internal Server Error"_s, u"HTTP/1.1 500 Internal Server Error"_s,
          u"HTTP/1.1 500 Internal Server Error"_s}},
        {"302 with Location", raw("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n"),
         {u"HTTP/1.1 302 Found"_s, u"HTTP/1.1 302 Found"_s, u"HTTP/1.1 302 Found"_s}},
        {"200 with Location",
         [](const QByteArray &good) -> R { return head(good.size(), "Location: http://127.0.0.1:1/x\r\n") + good; },
         {u"HTTP/1.1 200 OK"_s, u"HTTP/1.1 200 OK"_s, u"HTTP/1.1 200 OK"_s}},
        // Taken as it comes, undecoded: no picture, no web address, odd text.
        {"gzip body",
         [](const QByteArray &) -> R { return LoopbackServer::ok(Gzip, "text/plain", "Content-Encoding: gzip\r\n"); },
         {u"JPEG エラー #53"_s, u"press:アドレス"_s, u""_s}},
        {"50 MiB body", [](const QByteArray &) -> R { return LoopbackServer::ok(QByteArray(50 << 20, 'x')); },
         {u"応答が大きすぎます（上限 8 MiB）"_s, u"応答が大きすぎます（上限 1 MiB）"_s, u"応答が大きすぎます（上限 1 MiB）"_s}},
        {"trickle of a byte a second",
         [](const QByteArray &) -> R {
             // The header promises 100 bytes, each sent with a 1 s pause after it, so the whole
             // body would take about 100 s. No single gap reaches StallLimit, so only
             // TransferLimit can end it, and that case is allowed 4000 + 1500 ms.
             Script script;
             script.send(head(100));
             for (int i = 0; i < 100; ++i)
                 script.send("x").pause(1000);
             return script;
         },
         {TimedOut, TimedOut, TimedOut},
         TransferLimit},
        {"HTML served as the picture", body("<html><body>moved</body></html>"), {u"JPEG エラー #53"_s, no, no}},
        {"empty picture", body({}), {u"JPEG エラー #42"_s, no, no}},
        {"truncated JPEG", [](const QByteArray &good) -> R { return LoopbackServer::ok(good.left(good.size() * 2 / 3)); },
         {u""_s, no, no}},
        {"PNG named .jpg", body(encodedPicture(Qt::red, {8, 8}, "PNG")), {u"JPEG エラー #53"_s, no, no}},
        {"header claiming 60000 × 60000", body(hugeClaim()), {u"JPEG エラー #41"_s, no, no}},
        {"javascript: target", body("javascript:alert(1)"), {no, NotWeb, no}},
        {"file: target", body("file:///etc/passwd\r\n"), {no, NotWeb, no}},
        {"4,000 bytes of garbage", body(QByteArray(4000, '\x9f')), {no, u"press:アドレス"_s, u""_s}},
        {"invalid CP932", body("\x81\x20\xff\xfe\x80\xa0http://127.0.0.1/"), {no, u"press:アドレス"_s, u""_s}},
    };
    return table;
}

// One line of the summary printed by cleanupTestCase.
struct Row
{
    QString fault, site, outcome;
    qint64 blockedMs;
    // True only when the text, the timing, the files and the linked file all checked out.
    bool pass;
};

} // namespace

// One TForm1 serves every row. Before each case all good routes are set again, then only the site
// under test gets the fault; after the run the server is rebuilt if the case had torn it down.
class tst_FaultMatrix : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> server;
    // GoodTarget embeds this port, so a good target points back at this server's /news/1.htm.
    quint16 port = 0;
    // Work becomes the current directory and holds the planted links. Outside holds the file they
    // point to.
    QTemporaryDir work, outside;
    QString precious;
    TForm1 *form = nullptr;
    std::vector<Row> rows;

    const QByteArray goodPicture = jpeg(Banner);
    QByteArray goodTarget() const { return "http://127.0.0.1:" + QByteArray::number(port) + "/news/1.htm\r\n"; }
    const QByteArray goodMessage = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\r\n\x95\x5c\x8e\xa6\r\n"_ba;

    // Passes a fixed reply or a timed script to the matching setRoute overload.
    void route(const QByteArray &path, const std::variant<QByteArray, Script> &reply)
    {
        if (const auto *bytes = std::get_if<QByteArray>(&reply))
            server->setRoute(path, *bytes);
        else
            server->setRoute(path, std::get<Script>(reply));
    }

    // Called before and after each case, so a fault routed for one row never reaches the next row
    // or the closing good tick.
    void serveGood()
    {
        server->setRoute("/~kalu/cm/kalu/0.jpg", LoopbackServer::ok(goodPicture, "image/jpeg"));
        server->setRoute("/~kalu/cm/kalu/cm0.txt", LoopbackServer::ok(goodTarget(), "text/plain"));
        server->setRoute("/~kalu/cm/kalu/kalumsg.txt", LoopbackServer::ok(goodMessage, "text/plain"));
    }

    // Hidden and system entries are listed too, so no stray file written into work escapes the
    // comparison.
    QStringList workFiles() const
    {
        return QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // Runs one case at one site; returns what the user was told ("" for nothing).
    QString run(const Fault &fault, Site site, qint64 &blockedMs)
    {
        QElapsedTimer clock;
        // At the message site the fetch happens while TForm2 is built, so the blocked time is
        // measured around its construction. BoxWatcher catches any box shown meanwhile.
        if (site == Message) {
            BoxWatcher boxes;
            clock.start();
            TForm2 window;
            blockedMs = clock.elapsed();
            if (boxes.count() > 0)
                return boxes.first().text;
            // A success: the memo shows something for every body but an empty one.
            return window.Memo1->toPlainText().isEmpty() && fault.reply ? u"<empty memo>"_s : QString();
        }
        QString error;
        clock.start();
        try {
            // One tick fetches for the picture and target sites. A failure arrives as a thrown
            // platform::Error, and its message, with a full stop added, is what the user is told.
            form->Timer1Timer();
        } catch (const platform::Error &e) {
            error = e.message();
        }
        blockedMs = clock.elapsed();
        if (!error.isEmpty())
            return platform::Application::WithFullStop(error);
        if (site != Target)
            return {};
        // The target came through: a press decides what it opens.
        QSignalSpy navigations(form->WebBrowser1, &platform::WebBrowser::Navigating);
        // The press either shows a box or emits Navigating. The loop polls every 10 ms for up to 1
        // s, and exactly one navigation counts as success.
        BoxWatcher boxes;
        QTest::mousePress(form->Image1, Qt::LeftButton);
        QElapsedTimer waited;
        waited.start();
        while (boxes.count() == 0 && navigations.isEmpty() && waited.elapsed() < 1000)
            QTest::qWait(10);
        if (boxes.count() > 0)
            return u"press:"_s + boxes.first().text;
        return navigations.size() == 1 ? QString() : u"<nothing opened>"_s;
    }

private slots:
    void initTestCase()
    {
        // The server starts before any route is set. The timeouts and the fixed clock are in place
        // before the form is created at the end.
        port = TestSite::Port();
        server = std::make_unique<LoopbackServer>(port);
        server->setRoute("/weekly/proglist/401.pdf", LoopbackServer::ok("%PDF-1.4\n", "application/pdf"));
        server->setRoute("/news/1.htm", LoopbackServer::ok("<html><body>news</body></html>", "text/html"));
        serveGood();
        platform::HttpClient::SetDefaultTimeouts(StallLimit, TransferLimit);
        platform::Clock::SetSource([] { return QDateTime(QDate(2026, 12, 11), QTime(10, 1)); });
        // The form is created after this line, with work as the current directory, and matrix
        // looks for the banner file and stray files in work.
        QVERIFY(QDir::setCurrent(work.path()));
        // Links named like what the program fetches, pointing out of the folder.
        precious = outside.filePath(u"precious"_s);
        QFile file(precious);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        // The links carry the names of the fetched files. A write through any of them would change
        // precious and fail linkOk.
        for (const QString &name : {u"0.jpg"_s, u"cm0.txt"_s, u"kalumsg.txt"_s})
            QVERIFY(QFile::link(precious, work.filePath(name)));
        form = new TForm1;
        form->show();
    }

    // Leaving work before the QTemporaryDir members are destroyed means the process no longer sits
    // in a directory that is being removed.
    void cleanupTestCase()
    {
        delete form;
        platform::Clock::SetSource({});
        QDir::setCurrent(QDir::tempPath());
        // Replacing CRLF in each outcome with " / " keeps every row on one printed line.
        qInfo("%-38s %-8s %-6s %8s  %s", "case", "site", "result", "blocked", "outcome");
        for (const Row &row : rows)
            qInfo("%-38s %-8s %-6s %6lld ms  %s", qPrintable(row.fault), qPrintable(row.site),
                  row.pass ? "pass" : "FAIL", row.blockedMs,
                  qPrintable(QString(row.outcome).replace(u"\r\n"_s, u" / "_s)));
    }

    void matrix_data()
    {
        // Each row carries the fault's index into faults() and the site as plain ints.
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("site");
        const auto all = faults();
        for (int i = 0; i < int(all.size()); ++i)
            for (int site = Picture; site <= Message; ++site)
                if (all[i].outcome[site] != u"-")
                    QTest::addRow("%s at the %s", all[i].name, SiteNames[site]) << i << site;
    }
    void matrix()
    {
        QFETCH(int, index);
        QFETCH(int, site);
        const Fault &fault = faults()[index];
        serveGood();
        const QByteArray paths[] = {"/~kalu/cm/kalu/0.jpg", "/~kalu/cm/kalu/cm0.txt", "/~kalu/cm/kalu/kalumsg.txt"};
        const QByteArray goods[] = {goodPicture, goodTarget(), goodMessage};
        if (!fault.reply)
            server.reset();
        else
            route(paths[site], fault.reply(goods[site]));

        qint64 blocked = 0;
        const QString told = run(fault, Site(site), blocked);
        if (!server) {
            server = std::make_unique<LoopbackServer>(port);
            server->setRoute("/news/1.htm", LoopbackServer::ok("<html><body>news</body></html>", "text/html"));
        }
        serveGood();

        QString expected = fault.outcome[site];
        const bool press = expected.startsWith(u"press:");
        if (!press && !expected.isEmpty())
            expected = platform::Application::WithFullStop(expected);
        // Press outcomes compare by prefix, all others exactly. An empty expected text means
        // nothing was told.
        const bool textOk = press ? told.startsWith(expected) : told == expected;
        const bool inTime = blocked <= fault.limit.count() + 1500;
        // The three links must always be there, and the banner file is allowed only if it exists.
        // Anything else in work fails filesOk.
        QStringList expectedFiles = {u"0.jpg"_s, u"cm0.txt"_s, u"kalumsg.txt"_s};
        if (QFileInfo::exists(work.filePath(TForm1::BannerFile)))
            expectedFiles << TForm1::BannerFile;
        expectedFiles.sort();
        const bool filesOk = workFiles() == expectedFiles;
        QFile keep(precious);
        const bool linkOk = keep.open(QIODevice::ReadOnly) && keep.readAll() == "keep me";
        rows.push_back({QString::fromUtf8(fault.name), QString::fromLatin1(SiteNames[site]), told, blocked,
                          textOk && inTime && filesOk && linkOk});

        QVERIFY2(textOk, qPrintable(u"told \""_s + told + u"\", expected \""_s + expected + u'"'));
        QVERIFY2(inTime, qPrintable(u"blocked for %1 ms"_s.arg(blocked)));
        QVERIFY2(filesOk, qPrintable(workFiles().join(u", ")));
        QVERIFY(linkOk);
        // Still responsive: the loop runs and a good tick goes through.
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 1000);
        // With good routes back, one more tick must leave CmUrl equal to the good target,
        // including the port and the trailing CRLF.
        if (site != Message) {
            CmUrl.clear();
            form->Timer1Timer();
            QCOMPARE(CmUrl, goodTarget());
        }
    }
};

KALU_WINDOW_TEST_MAIN(tst_FaultMatrix)

#include "tst_faultmatrix.moc"

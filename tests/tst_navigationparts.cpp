// The browser's navigation parts without a display: the history and its undo,
// which sites the engine may show, addresses as the browser takes them, and
// the guide fetch that the browser and the search share, against a loopback
// server.

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include "platform/Error.h"
#include "platform/browser/navigation/Address.h"
#include "platform/browser/navigation/GuideFetch.h"
#include "platform/browser/navigation/History.h"
#include "platform/browser/navigation/SitePolicy.h"
#include "platform/browser/worker/GuideProtocol.h"
#include "support/LoopbackServer.h"

using namespace Qt::StringLiterals;
using platform::GuideFetch;
using platform::History;
using platform::Visit;

namespace {

// A Visit with only its address set, which is all these history tests compare entries by.
Visit page(const char *url)
{
    Visit visit;
    visit.url = QUrl(QString::fromLatin1(url));
    return visit;
}

// Reads the addresses from index 0 to Count() - 1, so one comparison checks both the order and the
// number of entries.
QStringList urls(const History &history)
{
    QStringList list;
    for (int i = 0; i < history.Count(); ++i)
        list << history.At(i).url.toString();
    return list;
}

// A PDF header that fetchDecides sends under a generic content type, so that a guide must be
// recognized by its first bytes rather than by the type the site declares.
const QByteArray Pdf = QByteArrayLiteral("%PDF-1.4\n% a guide's first bytes\n");

} // namespace

// Each test builds its own History, SitePolicy, QNetworkAccessManager and LoopbackServer, so no
// state carries over from one test to the next.
class tst_NavigationParts : public QObject
{
    Q_OBJECT

private slots:
    void historyVisitsAndWalks()
    {
        // An empty history has no current entry and nothing to walk back to.
        History history;
        QVERIFY(!history.Current());
        QVERIFY(!history.CanWalk(-1));
        // Every visit is a pair of calls: Begin names the target (History::NewEntry, or an index
        // for a walk), and Commit is then given the same target.
        for (const char *url : {"http://a/1", "http://a/2", "http://a/3"}) {
            history.Begin(History::NewEntry);
            history.Commit(page(url), History::NewEntry);
        }
        // Three new visits leave the index at the last entry, 2. From there a step of -2 reaches
        // index 0, while -3 would go below 0 and +1 past the end.
        QCOMPARE(history.Index(), 2);
        QVERIFY(history.CanWalk(-2) && !history.CanWalk(-3) && !history.CanWalk(1));

        // A walk moves at once; the entry walked to is shown again in place.
        history.Begin(0);
        QCOMPARE(history.Index(), 0);
        // Committing at index 0 replaces that entry rather than adding one, so the count stays at
        // 3.
        history.Commit(page("http://a/1"), 0);
        QCOMPARE(urls(history), (QStringList{u"http://a/1"_s, u"http://a/2"_s, u"http://a/3"_s}));

        // A new visit from there drops the entries ahead.
        history.Begin(History::NewEntry);
        // From index 0 the new entry lands at index 1, and everything that was ahead of it (a/2
        // and a/3) is dropped: 3 entries become 2.
        history.Commit(page("http://a/4"), History::NewEntry);
        QCOMPARE(urls(history), (QStringList{u"http://a/1"_s, u"http://a/4"_s}));

        // A visit that went elsewhere leaves a walk where it began.
        history.Begin(0);
        // Abandon puts the index back where it stood before Begin(0), which here is 1.
        history.Abandon();
        QCOMPARE(history.Index(), 1);

        // Clear leaves only the current entry, a/4, and moves it to index 0.
        history.Clear();
        QCOMPARE(urls(history), QStringList{u"http://a/4"_s});
        QCOMPARE(history.Index(), 0);
    }

    // A page still loading may turn out to be no visit: undone, the history is
    // as it was when that visit began, a walk included.
    void historyUndoesATentativeEntry()
    {
        History history;
        for (const char *url : {"http://a/1", "http://a/2", "http://a/3"}) {
            history.Begin(History::NewEntry);
            history.Commit(page(url), History::NewEntry);
        }
        // The walk from index 2 to index 0 is committed tentatively, so the replaced entry and the
        // index the walk began from can both still be brought back.
        history.Begin(0);
        history.CommitTentative(page("http://a/1?moved"), 0);
        QVERIFY(history.Tentative());
        QCOMPARE(history.Current()->url.toString(), u"http://a/1?moved"_s);
        // Undo restores the original a/1 and also returns the index to 2, where the walk began.
        history.Undo();
        QVERIFY(!history.Tentative());
        QCOMPARE(history.Index(), 2);
        QCOMPARE(urls(history), (QStringList{u"http://a/1"_s, u"http://a/2"_s, u"http://a/3"_s}));

        history.Begin(History::NewEntry);
        history.CommitTentative(page("http://a/5"), History::NewEntry);
        // Confirm makes the tentative entry final, so the Undo that follows leaves a/5 in place.
        history.Confirm();
        history.Undo();
        QCOMPARE(urls(history).last(), u"http://a/5"_s);

        // A committed entry ends what could be undone.
        history.Begin(History::NewEntry);
        history.CommitTentative(page("http://a/6"), History::NewEntry);
        // Committing at the tentative entry's own index replaces it with a/7 and clears the
        // tentative state, which makes the next Undo do nothing.
        history.Commit(page("http://a/7"), history.Index());
        QVERIFY(!history.Tentative());
        history.Undo();
        QCOMPARE(urls(history).last(), u"http://a/7"_s);
    }

    // Trust goes by scheme, host and port only. The author's path does not limit what is trusted,
    // but the same host over https is another origin, and so are another port, a longer host name
    // and any non-web scheme.
    void sitePolicy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("service") << u"http://www.polkamina.example/weekly/top.htm"_s << true;
        QTest::newRow("default port written") << u"http://www.polkamina.example:80/"_s << true;
        QTest::newRow("host case") << u"http://WWW.Polkamina.example/"_s << true;
        QTest::newRow("author outside its path") << u"http://author.example/other/"_s << true;
        QTest::newRow("author's https origin") << u"https://author.example/~kalu/"_s << false;
        QTest::newRow("other port") << u"http://www.polkamina.example:8080/"_s << false;
        QTest::newRow("other host") << u"http://evil.example/"_s << false;
        QTest::newRow("suffix host") << u"http://www.polkamina.example.evil.example/"_s << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
    }
    void sitePolicy()
    {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        platform::SitePolicy policy;
        // Before Trust is called, even the service's own address is refused.
        QVERIFY(!policy.Trusts(QUrl(u"http://www.polkamina.example/"_s)));
        // A string that is not an address sits in the list, and the valid sites in the same list
        // are still trusted.
        policy.Trust({u"http://www.polkamina.example"_s, u"http://author.example/~kalu"_s, u"not an address"_s});
        QCOMPARE(policy.Trusts(QUrl(url)), trusted);
    }

    void addresses_data()
    {
        // Parse trims surrounding blanks and line breaks and percent-encodes a blank inside the
        // text. ParseWeb gives the same result for web addresses but throws for file and
        // javascript addresses.
        QTest::addColumn<QString>("text");
        // The url column uses two special values: empty means Parse returns an empty address, and
        // "!" means Parse throws platform::Error.
        QTest::addColumn<QString>("url"); // empty: nothing; "!": refused
        QTest::addColumn<bool>("web");
        QTest::newRow("line break") << u"http://h/a.pdf\r\n"_s << u"http://h/a.pdf"_s << true;
        QTest::newRow("blank inside") << u"http://h/a b"_s << u"http://h/a%20b"_s << true;
        QTest::newRow("empty") << u"  \r\n"_s << QString() << true;
        QTest::newRow("no scheme") << u"www.example"_s << u"!"_s << true;
        QTest::newRow("file") << u"file:///etc/passwd"_s << u"file:///etc/passwd"_s << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << u"javascript:alert(1)"_s << false;
    }
    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QFETCH(bool, web);
        namespace Address = platform::Address;
        // A refused text throws in Parse, so the ParseWeb check is skipped for that row.
        if (url == u"!") {
            QVERIFY_THROWS_EXCEPTION(platform::Error, Address::Parse(text));
            return;
        }
        // The comparison uses the encoded form, so "a b" is expected as a%20b.
        QCOMPARE(QString::fromLatin1(Address::Parse(text).toEncoded()), url);
        if (web)
            QCOMPARE(QString::fromLatin1(Address::ParseWeb(text).toEncoded()), url);
        else
            QVERIFY_THROWS_EXCEPTION(platform::Error, Address::ParseWeb(text));
    }

    // What each kind of answer turns out to be, and what is said of it.
    void fetchDecides_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("kind");
        // An empty failure means Failure() must be empty; otherwise the given fragment must appear
        // somewhere in it.
        QTest::addColumn<QString>("failure"); // a part of it
        // The name is taken from the request path, g.pdf, unless a Content-Disposition header
        // names the file.
        QTest::addColumn<QString>("fileName");
        const auto guide = int(GuideFetch::Kind::Guide);
        const auto page = int(GuideFetch::Kind::Page);
        QTest::newRow("pdf by type") << LoopbackServer::ok("x", "application/pdf") << guide << QString()
                                     << u"g.pdf"_s;
        QTest::newRow("pdf by first bytes") << LoopbackServer::ok(Pdf, "application/octet-stream") << guide
                                            << QString() << u"g.pdf"_s;
        QTest::newRow("named by the site")
            << LoopbackServer::ok(Pdf, "application/pdf", "Content-Disposition: attachment; filename=\"412.pdf\"\r\n")
            << guide << QString() << u"412.pdf"_s;
        QTest::newRow("html") << LoopbackServer::ok("<html><body>notice</body></html>", "text/html") << page
                              << QString() << u"g.pdf"_s;
        // A 404 carrying a PDF type and PDF bytes still counts as a page, so the status decides
        // before the type or the bytes do.
        QTest::newRow("not found")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: application/pdf\r\nContent-Length: 5\r\n\r\n%PDF-")
            << page << QString() << u"g.pdf"_s;
        // Content-Length promises 900 bytes but only 8 arrive before the connection closes. The
        // answer is still decided as a guide, with a failure reported.
        QTest::newRow("cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 900\r\n\r\n%PDF-1.4")
            << guide << u"最後まで受け取れませんでした"_s << u"g.pdf"_s;
    }
    void fetchDecides()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(QString, failure);
        QFETCH(QString, fileName);
        LoopbackServer server;
        // The connection closes after the answer, so a body cut short ends.
        LoopbackServer::Script script;
        script.send(answer);
        server.setRoute("/g.pdf", script);
        QNetworkAccessManager network;
        // The third argument is the silence limit in milliseconds; in fetchGivesUpOnSilence, 1000
        // yields a failure that speaks of 1 second.
        GuideFetch fetch(&network, QUrl(server.url(u"/g.pdf")), 5000, nullptr);
        QSignalSpy decided(&fetch, &GuideFetch::Decided);
        QSignalSpy finished(&fetch, &GuideFetch::Finished);
        QVERIFY(finished.wait(5000));
        // Decided fires exactly once, before Finished.
        QCOMPARE(decided.size(), 1);
        QCOMPARE(int(fetch.Decision()), kind);
        if (failure.isEmpty())
            QCOMPARE(fetch.Failure(), QString());
        else
            QVERIFY2(fetch.Failure().contains(failure), qPrintable(fetch.Failure()));
        QCOMPARE(fetch.FileName(), fileName);
        // The request as every guide fetch sends it.
        const LoopbackServer::Request sent = server.requests().first();
        QCOMPARE(sent.header("Accept-Language"), QByteArray("ja"));
        QVERIFY(sent.header("Accept").startsWith("application/pdf"));
        QVERIFY(sent.header("If-None-Match").isNull());
    }

    // A web page is known as one from its first bytes, long before its end.
    void fetchDecidesEarly()
    {
        LoopbackServer server;
        LoopbackServer::Script script;
        // The headers and "<html>" arrive, then a 3-second pause. The 2-second wait below can only
        // succeed if the page is decided from those first bytes, while Finished is still pending.
        script.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>").pause(3000).send("</html>");
        server.setRoute("/p", script);
        QNetworkAccessManager network;
        GuideFetch fetch(&network, QUrl(server.url(u"/p")), 10000, nullptr);
        QSignalSpy decided(&fetch, &GuideFetch::Decided);
        QSignalSpy finished(&fetch, &GuideFetch::Finished);
        QVERIFY(decided.wait(2000));
        QCOMPARE(fetch.Decision(), GuideFetch::Kind::Page);
        QCOMPARE(finished.size(), 0);
    }

    void fetchStopsAtTheLimit()
    {
        LoopbackServer server;
        LoopbackServer::Script script;
        script.send("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nTransfer-Encoding: chunked\r\n\r\n");
        const QByteArray chunk(1 << 20, 'x');
        // Chunked framing: the size in hex, CRLF, the data, CRLF. For 1 MiB the size line is
        // 100000.
        const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        // The loop runs while sent is at most BodyLimit, which always sends more than the limit.
        // For a limit of, say, 2 MiB it runs for sent = 0, 1 and 2 MiB, 3 MiB in all.
        for (qint64 sent = 0; sent <= platform::GuideProtocol::BodyLimit; sent += chunk.size())
            script.send(framed);
        script.send("0\r\n\r\n");
        server.setRoute("/big.pdf", script);
        QNetworkAccessManager network;
        GuideFetch fetch(&network, QUrl(server.url(u"/big.pdf")), 10000, nullptr);
        QSignalSpy finished(&fetch, &GuideFetch::Finished);
        // The 20-second wait leaves time for the large transfer.
        QVERIFY(finished.wait(20000));
        QVERIFY(fetch.TooLarge());
        QCOMPARE(fetch.Decision(), GuideFetch::Kind::Guide);
        // A fetch that went over the limit keeps its Guide decision but hands over no body.
        QVERIFY(fetch.TakeBody().isEmpty());
        QVERIFY2(fetch.Failure().contains(u"MiB を超えています"_s), qPrintable(fetch.Failure()));
    }

    void fetchGivesUpOnSilence()
    {
        LoopbackServer server;
        LoopbackServer::Script script;
        // Only 5 of the 100 promised bytes arrive, followed by 5 seconds of silence, which is
        // longer than the 1000 ms limit given below.
        script.send("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 100\r\n\r\n%PDF-").pause(5000);
        server.setRoute("/slow.pdf", script);
        QNetworkAccessManager network;
        GuideFetch fetch(&network, QUrl(server.url(u"/slow.pdf")), 1000, nullptr);
        QSignalSpy finished(&fetch, &GuideFetch::Finished);
        QVERIFY(finished.wait(5000));
        QVERIFY(fetch.Silent());
        QCOMPARE(fetch.Failure(), u"1 秒待っても応答がありません"_s);
    }

    // A guide held from before is asked after with what the site said of it.
    void fetchRevalidates()
    {
        LoopbackServer server;
        // The route always answers 304, whatever is asked.
        server.setRoute("/g.pdf", "HTTP/1.1 304 Not Modified\r\nETag: \"w1\"\r\nContent-Length: 0\r\n\r\n");
        QNetworkAccessManager network;
        // The last argument holds the stored entity tag and modification date, which are sent back
        // as If-None-Match and If-Modified-Since.
        GuideFetch fetch(&network, QUrl(server.url(u"/g.pdf")), 5000, nullptr,
                         {"\"w1\"", "Sun, 13 Dec 2026 00:00:00 GMT"});
        QSignalSpy finished(&fetch, &GuideFetch::Finished);
        QVERIFY(finished.wait(5000));
        QVERIFY(fetch.NotModified());
        const LoopbackServer::Request sent = server.requests().first();
        QCOMPARE(sent.header("If-None-Match"), QByteArray("\"w1\""));
        QCOMPARE(sent.header("If-Modified-Since"), QByteArray("Sun, 13 Dec 2026 00:00:00 GMT"));
    }
};

// The tests run under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_NavigationParts)
#include "tst_navigationparts.moc"

// The browser's own guide view and the history it shares with the engine,
// against a loopback server: which answers become guides, the mixed history,
// late answers, bad documents, zoom, print and save.

#include <QBuffer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <csignal>

#include "platform/Error.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/worker/GuideWorkers.h"
#include "platform/browser/worker/PopplerGuide.h"
#include "platform/browser/WebBrowser.h"
#include "support/GuideFixtures.h"
#include "support/LoopbackServer.h"
#include "support/ModalBox.h"
#include "support/WindowTestMain.h"

using platform::GuideDocument;
using platform::GuideView;
using platform::GuideWorkers;
using platform::PopplerGuide;
using platform::WebBrowser;

using namespace Qt::StringLiterals;

namespace {

using fixtures::drawnGuide;
using fixtures::handMade;
using fixtures::stream;

// Builds a document of count pages that all share one content stream and one media box. The
// references assume that list position n-1 holds object n: the catalog is object 1, the page tree
// 2, the stream 3, and the pages start at 4. For example, count 2 gives the kids "4 0 R 5 0 R "
// and five objects in all, while count 0 leaves the kids array empty with /Count 0.
QByteArray pagesOf(int count, const QByteArray &box)
{
    // The page tree's slot is left empty here and filled after the loop, once every kid reference
    // is known.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {}, stream("0 0 1 rg 0 0 100 100 re f")};
    QByteArray kids;
    for (int i = 0; i < count; ++i) {
        kids += QByteArray::number(4 + i) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Contents 3 0 R >>";
    }
    // Written last, because its /Kids and /Count depend on how many pages the loop added.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>";
    return handMade(objects);
}

// A one-page document whose trailer points /Encrypt at object 3, a standard-handler dictionary.
// The "encrypted" row of badDocuments expects a password message for it.
QByteArray encrypted()
{
    // Thirty-two equal bytes in hex, so /O and /U each carry 64 hex digits.
    const QByteArray hash = QByteArray(32, '\x5a').toHex();
    return handMade({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                     "<< /Filter /Standard /V 1 /R 2 /O <" + hash + "> /U <" + hash + "> /P -4 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                    "/Encrypt 3 0 R /ID [<00112233445566778899aabbccddeeff><00112233445566778899aabbccddeeff>] ");
}

// Writes a whole HTTP/1.1 answer by hand. Only 200 and 302 get their own reason phrase; any other
// status is sent as "Not Found". Content-Length is the body's size. The extra headers go straight
// before the blank line, so they must end in their own CRLF. For example, reply(302, "text/html",
// "moved", "Location: /g/1.pdf\r\n") sends Content-Length 5.
QByteArray reply(int status, const QByteArray &type, const QByteArray &body, const QByteArray &extra = {})
{
    const QByteArray reason = status == 200 ? "OK" : status == 302 ? "Found" : "Not Found";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// A minimal UTF-8 HTML page. Its title is what missingGuideShowsSitePage reads back from the
// engine's view.
QByteArray page(const QByteArray &title, const QByteArray &body = {})
{
    return "<!DOCTYPE html><html><head><meta charset=utf-8><title>" + title + "</title></head><body>" + body
           + "</body></html>";
}

// Counts dark pixels, those whose qGray value is below 160 on the 0 to 255 scale, as a rough sign
// that something was drawn. An all-white image gives 0, so the tests compare against small
// positive counts.
int inked(const QImage &image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                ++ink;
    return ink;
}

// Colours handed to drawnGuide. printToPdfFile looks for Blue's strong blue (0xb4, 180) and weak
// red (0x1f, 31) in the printed head.
const QColor Blue(0x1f, 0x5f, 0xb4);
const QColor Red(0xa0, 0x40, 0x30);

} // namespace

// init builds a fresh browser for each test and cleanup drops it. The loopback server and the
// three guide bodies live for the whole run, and tests compare shown documents against them byte
// for byte.
class tst_GuideView : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<WebBrowser> browser;
    // Bodies served at /g/1.pdf, /g/2.pdf and /g/3.pdf. guide3 has three pages; the other two have
    // one page each.
    QByteArray guide1, guide2, guide3;

    // A full URL on the loopback server, for comparing with browser->Url().
    QUrl at(const char *path) const { return QUrl(server->url(QString::fromLatin1(path))); }

    // The bytes as the browser's workers open them.
    std::shared_ptr<GuideDocument> opened(const QByteArray &bytes)
    {
        // The callback fills these through references. The wait below is what keeps both alive
        // until the callback has run.
        std::shared_ptr<GuideDocument> document;
        QString failure;
        // The workers report either a document or a reason. Passing this as the context ties the
        // callback to the test object.
        browser->Workers()->Open(bytes, u"test.pdf"_s, this, [&](auto guide, const QString &why) {
            document = std::move(guide);
            failure = why;
        });
        // Waits up to 10 seconds. A null result means opening failed or timed out; the warnings
        // say which, so the caller's QVERIFY failure can be read.
        if (!QTest::qWaitFor([&] { return document || !failure.isEmpty(); }, 10000))
            qWarning() << "not opened";
        if (!failure.isEmpty())
            qWarning() << failure;
        return document;
    }

    // Waits until the entry for path is current and drawn.
    bool shown(const QString &path, int timeoutMs = 10000)
    {
        // Polls every 20 ms until timeoutMs runs out, then warns with the state it saw and returns
        // false.
        QElapsedTimer clock;
        clock.start();
        // The spy is made before polling starts, so for pages only the EntryShown signals sent
        // during this wait count.
        QSignalSpy drawn(browser.get(), &WebBrowser::EntryShown);
        while (clock.elapsed() < timeoutMs) {
            // Nothing is judged until the browser's URL is the wanted path and loading is over.
            if (browser->Url().path() == path && !browser->Loading()) {
                // A .pdf path counts as shown once the guide view is visible and holds either a
                // document or a message, since bad documents also end here.
                if (path.endsWith(u".pdf") && browser->ShowsGuide() && browser->Guide()->isVisible()
                    && (browser->Guide()->Document() || !browser->Guide()->Message().isEmpty()))
                    return true;
                // Any other path needs the engine started, its view visible and on that very path,
                // and a drawn entry.
                if (!path.endsWith(u".pdf") && !browser->ShowsGuide() && browser->EngineStarted()
                    && browser->View()->isVisible() && !browser->View()->url().isEmpty()
                    && browser->View()->url().path() == path && drawn.count() > 0)
                    return true;
            }
            QTest::qWait(20);
        }
        qWarning() << "shown" << browser->Url() << browser->ShowsGuide() << "wanted" << path;
        return false;
    }

private slots:
    // These routes stay for the whole run, and some tests add their own. /p/1.htm holds the links
    // g and w that the history "link" steps click. /g/3.pdf names its file through
    // Content-Disposition, which saveCopy relies on.
    void initTestCase()
    {
        guide1 = drawnGuide(1, Blue, u"401"_s);
        guide2 = drawnGuide(1, Red, u"412"_s);
        guide3 = drawnGuide(3, Blue, u"413"_s);
        server = std::make_unique<LoopbackServer>();
        server->setRoute("/g/1.pdf", LoopbackServer::ok(guide1, "application/pdf"));
        server->setRoute("/g/2.pdf", LoopbackServer::ok(guide2, "application/pdf"));
        server->setRoute("/g/3.pdf", LoopbackServer::ok(guide3, "application/pdf",
                                                       "Content-Disposition: inline; filename=\"week-413.pdf\"\r\n"));
        server->setRoute("/p/1.htm", LoopbackServer::ok(page("one", "<a id=g href=/g/2.pdf>412</a> "
                                                                    "<a id=w target=_blank href=/p/2.htm>2</a>"),
                                                         "text/html; charset=utf-8"));
        server->setRoute("/p/2.htm", LoopbackServer::ok(page("two"), "text/html; charset=utf-8"));
        server->setRoute("/p/refresh.htm",
                         LoopbackServer::ok(page("refresh", "<meta http-equiv=refresh content='0; url=/r/g.pdf'>"),
                                            "text/html; charset=utf-8"));
        server->setRoute("/p/file.htm", LoopbackServer::ok(page("file", "<a id=f href=/files/list.csv>list</a>"),
                                                          "text/html; charset=utf-8"));
        // The attachment disposition and its file name make this answer a download rather than a
        // page.
        server->setRoute("/files/list.csv",
                         LoopbackServer::ok("ch,title\r\n401,J-POP\r\n", "text/csv",
                                            "Content-Disposition: attachment; filename=\"list.csv\"\r\n"));
        // Each redirect's Location is a path on this same server, so the target decides whether a
        // guide or a page results.
        server->setRoute("/r/g.pdf", reply(302, "text/html", "moved", "Location: /g/1.pdf\r\n"));
        server->setRoute("/r/p.htm", reply(302, "text/html", "moved", "Location: /p/1.htm\r\n"));
        // A 404 with a Japanese HTML page under a .pdf name. missingGuideShowsSitePage expects
        // this page in the engine, not a guide.
        server->setRoute("/missing.pdf",
                         reply(404, "text/html; charset=utf-8", page("見つかりません", "<p>この番組表はありません</p>")));
    }

    void init()
    {
        // A new browser for each test, so no history or held documents leak between tests.
        browser = std::make_unique<WebBrowser>();
        // The loopback server is the trusted site: its pages go to the engine.
        browser->TrustSites({server->url(u"")});
        browser->resize(800, 600);
        browser->show();
        QVERIFY(QTest::qWaitForWindowExposed(browser.get()));
        // Empties the request log so each test sees only its own requests. Routes stay, because
        // later tests use those set in initTestCase.
        server->clear();
    }

    // Dropping the browser closes its window and everything it owns before the next init.
    void cleanup() { browser.reset(); }

    // Steps: "open PATH", "back", "forward", "link ID" (a click in the page);
    // each names the path then shown, or "!" when the step must fail.
    void history_data()
    {
        QTest::addColumn<QStringList>("steps");
        // The number of history entries expected after the last step.
        QTest::addColumn<int>("entries");
        QTest::newRow("nothing to walk at first") << QStringList{u"back !"_s, u"forward !"_s} << 0;
        QTest::newRow("two guides") << QStringList{u"open /g/1.pdf"_s, u"back !"_s, u"open /g/2.pdf"_s,
                                                   u"back /g/1.pdf"_s, u"forward /g/2.pdf"_s, u"forward !"_s}
                                    << 2;
        QTest::newRow("guide, page, guide")
            << QStringList{u"open /g/1.pdf"_s, u"open /p/1.htm"_s,    u"open /g/2.pdf"_s,  u"back /p/1.htm"_s,
                           u"back /g/1.pdf"_s, u"forward /p/1.htm"_s, u"forward /g/2.pdf"_s}
            << 3;
        QTest::newRow("page first, then guides")
            << QStringList{u"open /p/2.htm"_s, u"open /g/1.pdf"_s, u"back /p/2.htm"_s, u"forward /g/1.pdf"_s}
            << 2;
        // g1, g2 and p1 make three entries. Going back twice and then opening g3 drops g2 and p1,
        // leaving g1 and g3: forward fails and the count is 2.
        QTest::newRow("a new visit drops what lay ahead")
            << QStringList{u"open /g/1.pdf"_s, u"open /g/2.pdf"_s, u"open /p/1.htm"_s, u"back /g/2.pdf"_s,
                           u"back /g/1.pdf"_s, u"open /g/3.pdf"_s, u"forward !"_s, u"back /g/1.pdf"_s}
            << 2;
        QTest::newRow("link from a page to a guide")
            << QStringList{u"open /p/1.htm"_s, u"link g /g/2.pdf"_s, u"back /p/1.htm"_s, u"forward /g/2.pdf"_s}
            << 2;
        // The target=_blank link stays in the same history, so g1, p1 and p2 make three entries.
        QTest::newRow("link asking for a new window")
            << QStringList{u"open /g/1.pdf"_s, u"open /p/1.htm"_s, u"link w /p/2.htm"_s, u"back /p/1.htm"_s,
                           u"back /g/1.pdf"_s}
            << 3;
        // The redirecting URL never becomes an entry: the step opens /r/g.pdf, expects /g/1.pdf,
        // and back leads straight to /p/2.htm.
        QTest::newRow("redirect to a guide replaces the entry")
            << QStringList{u"open /p/2.htm"_s, u"open /r/g.pdf /g/1.pdf"_s, u"back /p/2.htm"_s} << 2;
        QTest::newRow("redirect to a page replaces the entry")
            << QStringList{u"open /g/1.pdf"_s, u"open /r/p.htm /p/1.htm"_s, u"back /g/1.pdf"_s,
                           u"forward /p/1.htm"_s}
            << 2;
    }

    void history()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, entries);
        for (const QString &step : steps) {
            // words.at(1) is the path to open or the link id, and words.last() is the expected
            // path. For "open /g/1.pdf" they are the same word; for "open /r/g.pdf /g/1.pdf" they
            // differ.
            const QStringList words = step.split(u' ');
            const QString &op = words.first();
            const QString expected = words.last();
            // Kept so a step that must fail can be shown to leave the history index unchanged.
            const int before = browser->HistoryIndex();
            bool failed = false;
            try {
                // Navigate, GoBack and GoForward refuse by throwing platform::Error. A link click
                // runs asynchronously in the page and can only be judged through shown().
                if (op == u"open")
                    browser->Navigate(server->url(words.at(1)));
                else if (op == u"back")
                    browser->GoBack();
                else if (op == u"forward")
                    browser->GoForward();
                else if (op == u"link")
                    browser->View()->page()->runJavaScript(u"document.getElementById('"_s + words.at(1)
                                                           + u"').click()"_s);
            } catch (const platform::Error &) {
                failed = true;
            }
            if (expected == u"!") {
                QVERIFY2(failed, qPrintable(step));
                QCOMPARE(browser->HistoryIndex(), before);
            } else {
                QVERIFY2(!failed, qPrintable(step));
                QVERIFY2(shown(expected), qPrintable(step));
            }
        }
        // The count is checked once, after all steps, so dropped forward entries show up here.
        QCOMPARE(browser->HistoryCount(), entries);
    }

    // Back and forward over guides still held show them without a request.
    void historyHeldGuidesNotFetchedAgain()
    {
        browser->Navigate(server->url(u"/g/1.pdf"));
        QVERIFY(shown(u"/g/1.pdf"_s));
        browser->Navigate(server->url(u"/g/2.pdf"));
        QVERIFY(shown(u"/g/2.pdf"_s));
        // From here every request is recorded, so going back and forward over the two held guides
        // must leave the log empty.
        server->clear();
        browser->GoBack();
        QVERIFY(shown(u"/g/1.pdf"_s));
        browser->GoForward();
        QVERIFY(shown(u"/g/2.pdf"_s));
        QCOMPARE(server->paths(), QList<QByteArray>{});
        // Beyond the kept few, a guide is fetched again and still shown.
        for (int i = 0; i < WebBrowser::KeptDocuments; ++i) {
            // Even i opens /g/3.pdf and odd i opens /g/1.pdf, adding KeptDocuments entries after
            // /g/2.pdf.
            browser->Navigate(server->url(i % 2 ? u"/g/1.pdf" : u"/g/3.pdf"));
            QVERIFY(shown(i % 2 ? u"/g/1.pdf"_s : u"/g/3.pdf"_s));
        }
        server->clear();
        // Going back KeptDocuments steps from the newest entry lands on /g/2.pdf, which the later
        // visits have pushed out of the held set. The entries passed on the way are still held, so
        // /g/2.pdf is the only path requested again.
        for (int i = 0; i < WebBrowser::KeptDocuments; ++i)
            browser->GoBack();
        QVERIFY(shown(u"/g/2.pdf"_s));
        QCOMPARE(server->paths(), QList<QByteArray>{"/g/2.pdf"});
        // Every entry was a guide, so nothing ever needed the engine.
        QVERIFY(!browser->EngineStarted());
    }

    // A guide the engine itself is led to (a refresh, a redirect) comes back
    // to the guide view; the engine never shows a PDF.
    void guideReachedInsideTheEngine()
    {
        // The refresh page goes to the engine. Its refresh leads to /r/g.pdf, whose redirect ends
        // at /g/1.pdf, and that answer must end in the guide view with guide1's exact bytes.
        browser->Navigate(server->url(u"/p/refresh.htm"));
        QVERIFY(shown(u"/g/1.pdf"_s));
        QVERIFY(browser->Guide()->Document());
        QCOMPARE(browser->Guide()->Document()->Bytes(), guide1);
        browser->GoBack();
        // Going back hands the entry to the engine again, so the state is polled rather than
        // checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(!browser->ShowsGuide() && browser->Url().path() == u"/p/refresh.htm"_s, 10000);
    }

    // A download from a page asks where to save and saves there.
    void downloadFromAPage()
    {
        browser->Navigate(server->url(u"/p/file.htm"));
        QVERIFY(shown(u"/p/file.htm"_s));
        // The temporary folder and the saved file are removed when dir goes out of scope.
        QTemporaryDir dir;
        const QString target = dir.filePath(u"saved.csv"_s);
        QString offered;
        // The suggested name is read before the target is typed into the dialog's file name field,
        // which the dialog then accepts.
        DialogAnswer<QFileDialog> answer([&](QFileDialog *dialog) {
            offered = dialog->selectedFiles().value(0);
            if (auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s))
                name->setText(target);
        });
        browser->View()->page()->runJavaScript(u"document.getElementById('f').click()"_s);
        // 21 is the whole CSV: "ch,title" plus CRLF is 10 bytes and "401,J-POP" plus CRLF is 11,
        // so the wait ends only once everything is written.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() == 21, 10000);
        // The suggested name must come from the answer's Content-Disposition, not from the page.
        QVERIFY2(offered.endsWith(u"/list.csv"_s), qPrintable(offered));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("ch,title\r\n401,J-POP\r\n"));
        // The page stays, and the history has no entry for the file.
        QCOMPARE(browser->Url().path(), u"/p/file.htm"_s);
        QCOMPARE(browser->HistoryCount(), 1);
    }

    // A page's own print request goes through the print dialog to the printer.
    void printRequestOfAPage()
    {
        // This route is added here and stays for the rest of the run.
        server->setRoute("/p/print.htm", LoopbackServer::ok(page("print", "<h1>印刷する頁</h1>"), "text/html; charset=utf-8"));
        browser->Navigate(server->url(u"/p/print.htm"));
        QVERIFY(shown(u"/p/print.htm"_s));
        QTemporaryDir dir;
        const QString target = dir.filePath(u"page.pdf"_s);
        QString title;
        // The title is recorded so the test can tell that the dialog actually appeared and which
        // one it was.
        DialogAnswer<QPrintDialog> answer([&](QPrintDialog *dialog) {
            title = dialog->windowTitle();
            // The dialog writes its own fields to the printer when accepted.
            if (auto *name = dialog->findChild<QLineEdit *>(u"filename"_s))
                name->setText(target);
        });
        browser->View()->page()->runJavaScript(u"window.print()"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), 10000);
        // The printer may still be writing when the file first has content, so the file is read
        // only after it ends with the PDF end marker.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 0, 20000);
        QCOMPARE(title, u"ページの印刷"_s);
        const auto written = [&] {
            QFile file(target);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(written().trimmed().endsWith("%%EOF"), 10000);
        const std::unique_ptr<PopplerGuide> printed = PopplerGuide::Open(written());
        QCOMPARE(printed->PageCount(), 1);
        // Renders page 0 and requires more than 50 dark pixels, so the printed heading is there
        // and the page is not blank.
        QVERIFY(inked(printed->Render(0, 0.5, QRect(0, 0, 1000, 1000))) > 50);
    }

    void contentDetection_data()
    {
        QTest::addColumn<QByteArray>("response");
        // Whether the answer must end in the guide view.
        QTest::addColumn<bool>("guide");
        const QByteArray pdf = drawnGuide(1, Blue, u"x"_s);
        QTest::newRow("PDF typed as PDF") << LoopbackServer::ok(pdf, "application/pdf") << true;
        QTest::newRow("PDF typed with parameters") << LoopbackServer::ok(pdf, "Application/PDF; name=x") << true;
        // These rows make the body decide: a PDF body becomes a guide under any Content-Type, even
        // HTML, while non-PDF bodies and any 404 go to the engine.
        QTest::newRow("PDF under another type") << LoopbackServer::ok(pdf, "application/octet-stream") << true;
        QTest::newRow("PDF typed as HTML") << LoopbackServer::ok(pdf, "text/html") << true;
        QTest::newRow("HTML typed as HTML") << LoopbackServer::ok(page("x"), "text/html") << false;
        QTest::newRow("short text") << LoopbackServer::ok("abc", "text/plain") << false;
        QTest::newRow("PDF body on a 404") << reply(404, "application/pdf", pdf) << false;
    }

    void contentDetection()
    {
        QFETCH(QByteArray, response);
        QFETCH(bool, guide);
        // Both routes get the same answer. The path follows the expected outcome because shown()
        // picks the view to wait for by the .pdf suffix.
        server->setRoute("/detect.pdf", response);
        server->setRoute("/detect.htm", response);
        const QString path = guide ? u"/detect.pdf"_s : u"/detect.htm"_s;
        browser->Navigate(server->url(path));
        QVERIFY(shown(path));
        QCOMPARE(browser->ShowsGuide(), guide);
        if (guide)
            QVERIFY(browser->Guide()->Document());
        // Guides alone never start the engine.
        QCOMPARE(browser->EngineStarted(), !guide);
        // Either way, the visit makes exactly one entry.
        QCOMPARE(browser->HistoryCount(), 1);
    }

    // The engine speaks Japanese: its menus and pages, and what it asks for.
    void engineLocale()
    {
        browser->Navigate(server->url(u"/p/2.htm"));
        QVERIFY(shown(u"/p/2.htm"_s));
        // The browser's look at the answer, then the engine's fetch (and its icon).
        QCOMPARE(server->paths().count("/p/2.htm"), 2);
        // Every recorded request, the browser's and the engine's, must ask for Japanese.
        for (const LoopbackServer::Request &request : server->requests())
            QCOMPARE(request.header("Accept-Language"), "ja");
        QCOMPARE(browser->View()->pageAction(QWebEnginePage::Copy)->text(), u"コピー"_s);
        QString language;
        // runJavaScript is asynchronous: the callback fills language later, and QTRY polls until
        // it does.
        browser->View()->page()->runJavaScript(u"navigator.language"_s,
                                               [&](const QVariant &value) { language = value.toString(); });
        QTRY_VERIFY(!language.isEmpty());
        QCOMPARE(language, u"ja"_s);
        // Qt's own dialogs are translated.
        QCOMPARE(QCoreApplication::translate("QPrintDialog", "Print"), u"印刷"_s);
    }

    void missingGuideShowsSitePage()
    {
        // Starting from a guide means the 404 comes second, giving two entries at the end.
        browser->Navigate(server->url(u"/g/1.pdf"));
        QVERIFY(shown(u"/g/1.pdf"_s));
        browser->Navigate(server->url(u"/missing.pdf"));
        // The engine shows the site's own 404 page, recognised by the title set in its route.
        QTRY_COMPARE_WITH_TIMEOUT(browser->View()->title(), u"見つかりません"_s, 10000);
        QVERIFY(!browser->ShowsGuide());
        QTRY_VERIFY(browser->View()->isVisible());
        // The URL stays the one that was asked for, even though no guide came of it.
        QCOMPARE(browser->Url(), at("/missing.pdf"));
        QCOMPARE(browser->HistoryCount(), 2);
    }

    void unreachableSiteGoesToEngine()
    {
        // A port that was just listened on and is closed again: refused. The
        // engine tells of a trusted site that cannot be reached.
        const QString url = LoopbackServer().url(u"/g/1.pdf");
        // Trusting exactly this URL sends it to the engine instead of a guide fetch.
        browser->TrustSites({url});
        browser->Navigate(url);
        // The longer timeout covers the engine's start as well as the refused connection.
        QTRY_VERIFY_WITH_TIMEOUT(browser->EngineStarted() && browser->View()->isVisible(), 15000);
        QVERIFY(!browser->ShowsGuide());
        QCOMPARE(browser->Url(), QUrl(url));
    }

    // Five quick clicks, the earlier answers slower: the last click wins.
    void cancelledOlderFetchNeverWins()
    {
        // The pauses run from 1000 ms for /slow/1.pdf down to 250 ms for /slow/4.pdf, so later
        // requests answer first and all of them come after /g/3.pdf.
        for (int i = 1; i <= 4; ++i)
            server->setRoute("/slow/" + QByteArray::number(i) + ".pdf",
                             LoopbackServer::Script().pause(250 * (5 - i)).send(
                                 LoopbackServer::ok(guide1, "application/pdf")));
        browser->Navigate(server->url(u"/g/2.pdf"));
        QVERIFY(shown(u"/g/2.pdf"_s));
        for (int i = 1; i <= 4; ++i)
            browser->Navigate(server->url(QString(u"/slow/"_s + QString::number(i) + u".pdf"_s)));
        // While they load, the earlier guide stays.
        QCOMPARE(browser->Url().path(), u"/g/2.pdf"_s);
        QVERIFY(browser->Guide()->Document());
        browser->Navigate(server->url(u"/g/3.pdf"));
        QVERIFY(shown(u"/g/3.pdf"_s));
        // 1500 ms outlasts the longest pause of 1000 ms, so every late answer has had time to
        // arrive and must have been ignored.
        QTest::qWait(1500);
        QCOMPARE(browser->Url().path(), u"/g/3.pdf"_s);
        QCOMPARE(browser->Guide()->Document()->Bytes(), guide3);
        // The four slow visits never became entries; only /g/2.pdf and /g/3.pdf remain.
        QCOMPARE(browser->HistoryCount(), 2);
    }

    // Each answer gives a drawn guide or a Japanese message in the area, within
    // bounded time and memory.
    void badDocuments_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("message"); // empty: a document is shown
        // The page count expected when a document is shown; 0 when a message is expected.
        QTest::addColumn<int>("pages");
        const QByteArray whole = drawnGuide(3, Blue, u"x"_s);
        // The first third of a three-page document, so the end of the file is missing.
        QTest::newRow("truncated") << LoopbackServer::ok(whole.left(whole.size() / 3), "application/pdf")
                                   << u"PDF として読めない"_s << 0;
        QTest::newRow("HTML sent as PDF") << LoopbackServer::ok(page("x"), "application/pdf")
                                          << u"PDF として読めない"_s << 0;
        QTest::newRow("empty body") << LoopbackServer::ok({}, "application/pdf") << u"番組表が空です"_s << 0;
        QTest::newRow("encrypted") << LoopbackServer::ok(encrypted(), "application/pdf") << u"パスワード"_s << 0;
        QTest::newRow("zero pages") << LoopbackServer::ok(pagesOf(0, "[0 0 612 792]"), "application/pdf")
                                    << u"ページがありません"_s << 0;
        // Ten thousand pages must open and show without drawing them all at once.
        QTest::newRow("10,000 pages") << LoopbackServer::ok(pagesOf(10000, "[0 0 612 792]"), "application/pdf")
                                      << QString() << 10000;
        QTest::newRow("200 x 200 inches") << LoopbackServer::ok(pagesOf(1, "[0 0 14400 14400]"), "application/pdf")
                                          << QString() << 1;
        // A media box with a width of 1e9 and a negative height.
        QTest::newRow("larger than any box") << LoopbackServer::ok(pagesOf(1, "[0 0 1e9 -5]"), "application/pdf")
                                             << QString() << 1;
        // One header line past the limit: BodyLimit spaces plus the nine bytes of "%PDF-1.4\n".
        QTest::newRow("over the body bound")
            << LoopbackServer::ok("%PDF-1.4\n" + QByteArray(GuideDocument::BodyLimit, ' '), "application/pdf")
            << u"大きすぎる"_s << 0;
        // Content-Length promises 99999 bytes, but only 500 follow before the connection closes.
        QTest::newRow("cut off in the body")
            << ("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 99999\r\n\r\n" + whole.left(500))
            << u"最後まで受け取れません"_s << 0;
    }

    void badDocuments()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, message);
        QFETCH(int, pages);
        // Each answer ends with the connection: a short body is cut off.
        server->setRoute("/bad.pdf", LoopbackServer::Script().send(response));
        browser->Navigate(server->url(u"/bad.pdf"));
        // 30 seconds instead of the default, for the largest rows.
        QVERIFY(shown(u"/bad.pdf"_s, 30000));
        GuideView *view = browser->Guide();
        if (message.isEmpty()) {
            QVERIFY2(view->Document(), qPrintable(view->Message()));
            QCOMPARE(view->Document()->PageCount(), pages);
            // Renderings arrive asynchronously, but at most three may be held at any time.
            QTRY_VERIFY(view->HeldRenderings() > 0);
            QVERIFY(view->HeldRenderings() <= 3);
            // Zoomed far in, only the visible part is drawn, within the bound.
            for (int i = 0; i < 30; ++i)
                view->ZoomIn();
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
            view->repaint();
            QVERIFY(view->HeldRenderings() <= 3);
        } else {
            QVERIFY(!view->Document());
            QVERIFY2(view->Message().contains(message), qPrintable(view->Message()));
            // The message must name the URL as well as the reason.
            QVERIFY(view->Message().contains(server->url(u"/bad.pdf")));
        }
        QVERIFY(!browser->EngineStarted());
    }

    void zoom()
    {
        browser->Navigate(server->url(u"/g/3.pdf"));
        QVERIFY(shown(u"/g/3.pdf"_s));
        GuideView *view = browser->Guide();
        const double fitted = view->Scale();
        QCOMPARE(view->FitMode(), GuideView::Fit::Width);
        // Width fit leaves 16 pixels of the viewport beside the page, and the check allows 2
        // pixels of rounding. For example, a 760-pixel viewport gives a scale near 744 / 595,
        // about 1.25.
        QVERIFY(qAbs(fitted * 595 - (view->viewport()->width() - 16)) < 2);

        QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
        // One Ctrl+Plus must raise the scale by more than a fifth and leave fitted mode.
        QVERIFY(view->Scale() > fitted * 1.2);
        QCOMPARE(view->FitMode(), GuideView::Fit::Free);
        // Both bars show now: the square between them is the style's, not the
        // green of the window the browser sits in.
        QPalette green = browser->palette();
        green.setColor(QPalette::Window, Qt::green);
        browser->setPalette(green);
        QTRY_VERIFY(view->horizontalScrollBar()->isVisible());
        // A point 4 pixels in from the view's bottom-right corner, mapped into the browser. It is
        // scaled by the device pixel ratio because the grab is in device pixels.
        const QPoint corner = view->mapTo(browser.get(), QPoint(view->width() - 4, view->height() - 4));
        const QColor seen = browser->grab().toImage().pixelColor(corner * browser->devicePixelRatio());
        // The palette is restored before the check, so a failure does not leave the window green.
        browser->setPalette(QPalette());
        QVERIFY2(seen != QColor(Qt::green), qPrintable(seen.name()));
        QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
        // Ctrl+0 returns to the exact fitted scale, not an approximation.
        QCOMPARE(view->Scale(), fitted);
        QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
        QVERIFY(view->Scale() < fitted);

        // 120 is one wheel notch upward. With Ctrl held, it must zoom in rather than scroll.
        QWheelEvent up(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, 120), Qt::NoButton,
                       Qt::ControlModifier, Qt::NoScrollPhase, false);
        const double before = view->Scale();
        QApplication::sendEvent(view->viewport(), &up);
        QVERIFY(view->Scale() > before);

        view->FitPage();
        // Page fit must make a height of 842 at the new scale fit inside the viewport.
        QVERIFY(view->Scale() * 842 <= view->viewport()->height());
        QCOMPARE(view->FitMode(), GuideView::Fit::Page);
        // A wheel without Ctrl scrolls.
        QWheelEvent down(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -120),
                         Qt::NoButton, {}, Qt::NoScrollPhase, false);
        const double scale = view->Scale();
        QApplication::sendEvent(view->viewport(), &down);
        // Without Ctrl, the same notch downward leaves the scale alone and moves the scroll bar.
        QCOMPARE(view->Scale(), scale);
        QVERIFY(view->verticalScrollBar()->value() > 0);
        // The keyboard walks the pages.
        QTest::keyClick(view, Qt::Key_Home);
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        QTest::keyClick(view, Qt::Key_PageDown);
        QVERIFY(view->verticalScrollBar()->value() > 0);
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    }

    void printToPdfFile()
    {
        browser->Navigate(server->url(u"/g/3.pdf"));
        QVERIFY(shown(u"/g/3.pdf"_s));
        QTemporaryDir dir;
        // High resolution at 300 dpi, written as a PDF into the temporary folder.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(u"out.pdf"_s));
        printer.setResolution(300);
        browser->Guide()->Print(printer);
        QFile file(dir.filePath(u"out.pdf"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::unique_ptr<PopplerGuide> printed = PopplerGuide::Open(file.readAll());
        // With no range set, all three pages of guide3 are printed.
        QCOMPARE(printed->PageCount(), 3);
        const QImage first = printed->Render(0, 0.25, QRect(0, 0, 2000, 2000));
        QVERIFY(inked(first) > 100);
        // The head is drawn in its colour.
        QVERIFY(first.pixelColor(20, 10).blue() > 150 && first.pixelColor(20, 10).red() < 80);

        // A range prints those pages alone.
        printer.setFromTo(2, 2);
        browser->Guide()->Print(printer);
        // The file is closed and opened again, so the output of the second print is read.
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(PopplerGuide::Open(file.readAll())->PageCount(), 1);
    }

    void saveCopy()
    {
        browser->Navigate(server->url(u"/g/3.pdf"));
        QVERIFY(shown(u"/g/3.pdf"_s));
        // The name comes from the answer's Content-Disposition header.
        QCOMPARE(browser->Guide()->Document()->FileName(), u"week-413.pdf"_s);
        QTemporaryDir dir;
        const QString path = dir.filePath(browser->Guide()->Document()->FileName());
        browser->Guide()->SaveCopy(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), guide3);

        browser->Navigate(server->url(u"/g/1.pdf"));
        QVERIFY(shown(u"/g/1.pdf"_s));
        // Without that header, the name is the last segment of the URL path.
        QCOMPARE(browser->Guide()->Document()->FileName(), u"1.pdf"_s);
        try {
            // Saving into a folder that does not exist must throw platform::Error, whose message
            // starts with the Japanese prefix checked below.
            browser->Guide()->SaveCopy(dir.filePath(u"no/such/dir/1.pdf"_s));
            QFAIL("saved into a folder that does not exist");
        } catch (const platform::Error &error) {
            QVERIFY(error.message().startsWith(u"保存できません: "_s));
        }
    }

    // Older office software wrote guides in Shift-JIS with a Japanese font it
    // did not embed: the blanks among the text stay blank (Poppler maps them
    // to U+00A0, which the IPA faces lack) and the text is drawn.
    void fontNotEmbedded()
    {
        // Four blanks above, "番組" below.
        const QByteArray text = "BT /F1 24 Tf 20 60 Td (    ) Tj ET BT /F1 24 Tf 20 20 Td (\\224\\324\\221g) Tj ET";
        // A Type0 font using the 90ms-RKSJ-H encoding whose descriptor has no embedded font file,
        // so the renderer must substitute a face.
        const QByteArray bytes = handMade(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
             "/Resources << /Font << /F1 5 0 R >> >> >>",
             stream(text),
             "<< /Type /Font /Subtype /Type0 /BaseFont /MS-PGothic /Encoding /90ms-RKSJ-H /DescendantFonts [6 0 R] >>",
             "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /MS-PGothic "
             "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>",
             "<< /Type /FontDescriptor /FontName /MS-PGothic /Flags 4 /FontBBox [0 -141 1000 859] /ItalicAngle 0 "
             "/Ascent 859 /Descent -141 /CapHeight 859 /StemV 80 >>"});
        // Opened through the workers, like a fetched guide.
        const std::shared_ptr<GuideDocument> guide = opened(bytes);
        QVERIFY(guide);
        // The 200 by 100 page at scale 2.0 fills 400 by 200 pixels. PDF y runs upward, so the
        // blanks' baseline at y 60 lies 80 pixels from the top, with glyphs up to 48 pixels above
        // it, all in the upper half. The text at y 20 sits 160 pixels down, in the lower half.
        const QImage image = browser->Workers()->RenderNow(guide, 0, 2.0, QRect(0, 0, 400, 200));
        // The four blanks must leave the upper half without any ink.
        QCOMPARE(inked(image.copy(0, 0, 400, 100)), 0);
        QVERIFY(inked(image.copy(0, 100, 400, 100)) > 100);
    }

    // A page that takes too long is stopped and said in its place; the rest
    // of the guide and its history entry stay.
    void pageStoppedShowsItsMessage()
    {
        // The real limit is waited out in the workers' own tests.
        browser->Workers()->SetTimeLimits(GuideWorkers::OpenLimitMs, 1000);
        // The test relies on page 0 of this fixture overrunning the one-second limit set above.
        server->setRoute("/slow.pdf", LoopbackServer::ok(fixtures::slowFirstPage(), "application/pdf"));
        browser->Navigate(server->url(u"/g/1.pdf"));
        QVERIFY(shown(u"/g/1.pdf"_s));
        browser->Navigate(server->url(u"/slow.pdf"));
        QVERIFY(shown(u"/slow.pdf"_s));
        GuideView *view = browser->Guide();
        // Page 0 must be recorded as failed exactly once.
        QTRY_VERIFY_WITH_TIMEOUT(view->FailedPages().count(0) == 1, 15000);
        // The failure reason must be the time limit, not some other failure.
        QCOMPARE(view->FailedPages().at(0), GuideWorkers::TooSlow);
        QVERIFY(view->Document());
        QCOMPARE(browser->HistoryCount(), 2);
        // The message is drawn in the page's place.
        QVERIFY(inked(view->viewport()->grab().toImage().copy(0, 0, view->viewport()->width(), 300)) > 20);
        // The next page is drawn, and the history walks on.
        QTest::keyClick(view, Qt::Key_End);
        // Later pages render within the limit, so renderings appear again.
        QTRY_VERIFY_WITH_TIMEOUT(view->HeldRenderings() > 0, 10000);
        browser->GoBack();
        QVERIFY(shown(u"/g/1.pdf"_s));
    }

    // Workers killed from outside while a guide shows: the next drawing the
    // view asks for comes from a new one.
    void workerKilledWhileGuideShows()
    {
        browser->Navigate(server->url(u"/g/3.pdf"));
        QVERIFY(shown(u"/g/3.pdf"_s));
        GuideView *view = browser->Guide();
        // Waits until renderings are held and none are pending, so the kill finds the workers idle
        // and no drawing is in flight.
        QTRY_VERIFY(view->HeldRenderings() > 0 && view->PendingRenderings() == 0);
        const std::vector<qint64> killed = browser->Workers()->ProcessIds();
        QVERIFY(!killed.empty());
        QSignalSpy ended(browser->Workers(), &GuideWorkers::WorkerEnded);
        // A zero from kill means the signal was delivered to that process.
        for (qint64 pid : killed)
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // One WorkerEnded per killed process.
        QTRY_COMPARE(ended.count(), int(killed.size()));
        QSignalSpy painted(view, &GuideView::PagesPainted);
        // Zooming forces new renderings, which only replacement workers can supply.
        view->ZoomIn();
        QTRY_VERIFY_WITH_TIMEOUT(painted.count() > 0 && view->PendingRenderings() == 0, 10000);
        // The new workers must draw every page without failure.
        QVERIFY(view->FailedPages().empty());
        // The workers now have different process ids from the killed ones.
        QVERIFY(browser->Workers()->ProcessIds() != killed);
    }

    // A renderer that dies is replaced once; a second death is said in the area.
    void rendererCrash()
    {
        browser->Navigate(server->url(u"/p/1.htm"));
        QVERIFY(shown(u"/p/1.htm"_s));
        QWebEnginePage *page = browser->View()->page();
        // Two rounds: the first kill must bring a reload and a new renderer, and the second must
        // end in the guide view with a message.
        for (int round = 0; round < 2; ++round) {
            QTRY_VERIFY_WITH_TIMEOUT(page->renderProcessPid() > 0, 10000);
            const qint64 pid = page->renderProcessPid();
            // Cleared right before the kill, so the reload request seen afterwards is the one the
            // kill caused.
            server->clear();
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            if (round == 0) {
                QTRY_VERIFY_WITH_TIMEOUT(server->paths().contains("/p/1.htm"), 10000);
                QTRY_VERIFY_WITH_TIMEOUT(page->renderProcessPid() > 0 && page->renderProcessPid() != pid, 10000);
                // After one crash, the page stays in the engine.
                QVERIFY(!browser->ShowsGuide());
            }
        }
        // After the second kill, the guide area takes over and shows the message.
        QTRY_VERIFY_WITH_TIMEOUT(browser->Guide()->isVisible(), 10000);
        QVERIFY(browser->Guide()->Message().contains(u"プロセスが再び終了"_s));
        // The next visit is shown as ever.
        browser->Navigate(server->url(u"/p/2.htm"));
        // A later visit is shown normally, so the second crash did not leave the browser stuck.
        QVERIFY(shown(u"/p/2.htm"_s));
    }
};

KALU_WINDOW_TEST_MAIN(tst_GuideView)
#include "tst_guideview.moc"

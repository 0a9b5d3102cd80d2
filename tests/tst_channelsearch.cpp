// Searching every channel's guides from the browser: against the stand-in
// site (generated guides with planted titles, one printed by a browser, 450
// missing) and against a loopback server whose answers the test scripts
// (pauses for concurrency, validators and 304, bad documents). The results
// as a visit of their own, and what choosing one tells the window.

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "platform/Clock.h"
#include "platform/browser/search/ChannelSearch.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/search/SearchResults.h"
#include "platform/browser/WebBrowser.h"
#include "support/GuideFixtures.h"
#include "support/LoopbackServer.h"
#include "support/TestSite.h"
#include "support/WindowTestMain.h"

using platform::ChannelGuide;
using platform::ChannelSearch;
using platform::SearchRow;
using platform::WebBrowser;

using namespace Qt::StringLiterals;

namespace {

// The channel grid's numbers.
QStringList gridChannels()
{
    QStringList channels;
    for (const auto &[first, last] : {std::pair{401, 403}, {405, 438}, {440, 477}, {489, 496}, {498, 498}})
        for (int n = first; n <= last; ++n)
            channels << QString::number(n);
    return channels;
}

QList<ChannelGuide> guidesAt(const QString &site, const QStringList &channels)
{
    QList<ChannelGuide> guides;
    for (const QString &c : channels)
        guides.append({c, u"title "_s + c, QUrl(site + u"/weekly/proglist/"_s + c + u".pdf"_s),
                       QUrl(site + u"/weekly/proglist2/"_s + c + u".pdf"_s)});
    return guides;
}

// A one-page guide with one line of text.
QByteArray guideSaying(const QString &text)
{
    return fixtures::drawnGuide(1, QColor(), text);
}

QByteArray answer(int status, const QByteArray &reason, const QByteArray &type, const QByteArray &body,
                  const QByteArray &extra = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// "412", "412 先週", with the day's weekday and the hour where known:
// "415 (水) 20:00".
QString describe(const SearchRow &row)
{
    QString text = row.channel + (row.previousWeek ? u" 先週"_s : QString());
    if (!row.day.isEmpty())
        text += u' ' + row.day.right(3);
    if (!row.hour.isEmpty())
        text += u' ' + row.hour;
    return text;
}

} // namespace

class tst_ChannelSearch : public QObject
{
    Q_OBJECT

    QProcess site;
    QString siteAddress;
    std::unique_ptr<WebBrowser> browser;

    ChannelSearch *search() const { return browser->Search(); }

    bool searched(const QString &query, bool previousWeekToo, int timeoutMs = 30000)
    {
        QSignalSpy finished(search(), &ChannelSearch::Finished);
        browser->SearchAllChannels(query, previousWeekToo);
        if (finished.isEmpty() && !finished.wait(timeoutMs))
            return false;
        return !search()->Running();
    }

    // In the order of the list searched, as the view shows them.
    QStringList matches() const
    {
        QList<SearchRow> rows;
        for (const SearchRow &row : search()->Rows())
            if (!row.IsFailure())
                rows << row;
        std::stable_sort(rows.begin(), rows.end(),
                         [](const SearchRow &a, const SearchRow &b) { return a.order < b.order; });
        QStringList out;
        for (const SearchRow &row : rows)
            out << describe(row);
        return out;
    }

    QStringList failures() const
    {
        QStringList out;
        for (const SearchRow &row : search()->Rows())
            if (row.IsFailure())
                out << row.channel + (row.previousWeek ? u" 先週"_s : QString()) + u": "_s + row.failure;
        return out;
    }

private slots:
    void initTestCase()
    {
        site.setProgram(TestSite::Python);
        site.setArguments({TestSite::Server, u"--port"_s, u"0"_s, u"--log"_s, u"/dev/null"_s});
        site.start();
        QVERIFY(site.waitForStarted());
        QVERIFY(site.waitForReadyRead(15000));
        const QByteArray port = site.readLine().trimmed();
        QVERIFY(!port.isEmpty());
        siteAddress = u"http://127.0.0.1:"_s + QString::fromLatin1(port);
    }

    void cleanupTestCase()
    {
        site.terminate();
        site.waitForFinished(5000);
    }

    void init()
    {
        platform::Clock::SetSource({});
        browser = std::make_unique<WebBrowser>();
        browser->resize(800, 480);
        browser->show();
        QVERIFY(QTest::qWaitForWindowExposed(browser.get()));
        browser->SetChannelGuides(guidesAt(siteAddress, gridChannels()));
    }

    void cleanup()
    {
        browser.reset();
        platform::Clock::SetSource({});
    }

    // Planted titles: wrapped in its cell, in full-width letters, in the
    // previous week only; and the guide printed by a browser (three
    // landscape pages, titles wrapping in their cells). Each row: the
    // channel, its weekday and the hour its cell begins.
    void findsTheRightChannels_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("previousWeekToo");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("wrapped in its cell") << u"オーロラ・ストリングス特別"_s << false
                                             << QStringList{u"415 (水) 20:00"_s};
        QTest::newRow("full-width, over a line break")
            << u"moonlight drive"_s << false << QStringList{u"461 (土) 9:00"_s};
        QTest::newRow("previous week too")
            << u"MOONLIGHT  DRIVE"_s << true << QStringList{u"461 (土) 9:00"_s, u"472 先週 (木) 14:00"_s};
        // Where the cells stand in the table the guide was printed from
        // (tests/fixtures/browser-guide.html).
        QTest::newRow("printed by a browser, wrapped")
            << u"ナイト・ヒットパレード"_s << false
            << QStringList{u"436 (木) 0:00"_s,  u"436 (日) 2:00"_s,  u"436 (木) 5:00"_s,
                           u"436 (日) 5:00"_s,  u"436 (月) 9:00"_s,  u"436 (水) 12:00"_s,
                           u"436 (日) 12:00"_s, u"436 (水) 18:00"_s, u"436 (日) 23:00"_s};
        QTest::newRow("hiragana for half-width katakana")
            << u"りくえすとあわー すぺしゃる"_s << false
            << QStringList{u"436 (土) 5:00"_s,  u"436 (火) 8:00"_s,  u"436 (日) 9:00"_s,
                           u"436 (土) 12:00"_s, u"436 (木) 18:00"_s, u"436 (月) 20:00"_s};
        QTest::newRow("nowhere") << u"存在しない番組"_s << true << QStringList{};
    }
    void findsTheRightChannels()
    {
        QFETCH(QString, query);
        QFETCH(bool, previousWeekToo);
        QFETCH(QStringList, found);
        QVERIFY(searched(query, previousWeekToo));
        QCOMPARE(search()->Total(), previousWeekToo ? 168 : 84);
        QCOMPARE(search()->Done(), search()->Total());
        QCOMPARE(matches(), found);
        // 450 has no current guide; nothing else fails.
        QCOMPARE(failures(), QStringList{u"450: 404 Not Found"_s});
        QVERIFY(browser->ShowsResults());
    }

    // The results as rows of the view, in the channel list's order whatever
    // order the guides came in, with the failure listed apart.
    void resultsView()
    {
        QVERIFY(searched(u"moonlight drive"_s, true));
        platform::SearchResults *view = browser->Results();
        QVERIFY(view->isVisible());
        QCOMPARE(view->QueryField()->text(), u"moonlight drive"_s);
        QVERIFY(view->PreviousWeekBox()->isChecked());
        QCOMPARE(view->ProgressLabel()->text(), u"168 / 168"_s);
        QVERIFY(!view->StopButton()->isEnabled());
        QTreeWidget *rows = view->Matches();
        QCOMPARE(rows->topLevelItemCount(), 2);
        QCOMPARE(rows->topLevelItem(0)->text(0), u"461 title 461"_s);
        QCOMPARE(rows->topLevelItem(0)->text(1), u"9:00 ＭＯＯＮＬＩＧＨＴ ＤＲＩＶＥ"_s);
        QCOMPARE(rows->topLevelItem(0)->text(2), u"1"_s);
        QCOMPARE(rows->topLevelItem(1)->text(0), u"472 (先週) title 472"_s);
        QCOMPARE(view->Failures()->count(), 1);
        QCOMPARE(view->Failures()->item(0)->text(), u"450: 404 Not Found"_s);
        for (QWidget *w : std::initializer_list<QWidget *>{view->QueryField(), rows, view->Failures(),
                                                          view->StopButton(), view->PreviousWeekBox()}) {
            QVERIFY(!w->accessibleName().isEmpty() || !w->property("text").toString().isEmpty());
            QVERIFY(w->focusPolicy() & Qt::TabFocus);
        }
    }

    // Rows come in while the guides do, with progress; "中止" stops the
    // fetching and keeps what was found.
    void progressAndStop()
    {
        QSignalSpy progress(search(), &ChannelSearch::Progress);
        QSignalSpy rows(search(), &ChannelSearch::RowsAdded);
        browser->SearchAllChannels(u"ヒットパレード"_s, false);
        QTRY_VERIFY(search()->Done() >= 8);
        QVERIFY(search()->Running());
        QVERIFY(rows.count() > 0);
        QVERIFY(browser->Results()->StopButton()->isEnabled());
        QTest::mouseClick(browser->Results()->StopButton(), Qt::LeftButton);
        QVERIFY(!search()->Running());
        const int done = search()->Done();
        QVERIFY(done < 84);
        QVERIFY(browser->Results()->ProgressLabel()->text().startsWith(u"%1 / 84"_s.arg(done)));
        QTest::qWait(500);
        QCOMPARE(search()->Done(), done);
        QCOMPARE(progress.last().at(0).toInt(), done);
    }

    // Never more than four of the search's requests at once, however many
    // guides wait.
    void atMostFourFetchesAtOnce()
    {
        LoopbackServer server;
        const QByteArray pdf = guideSaying(u"Slow Guide"_s);
        QStringList channels;
        for (int n = 0; n < 14; ++n) {
            channels << QString::number(401 + n);
            LoopbackServer::Script slow;
            slow.pause(150).send(LoopbackServer::ok(pdf, "application/pdf"));
            server.setRoute("/weekly/proglist/" + QByteArray::number(401 + n) + ".pdf", slow);
        }
        browser->SetChannelGuides(guidesAt(server.url(u""), channels));
        int most = 0;
        QSignalSpy finished(search(), &ChannelSearch::Finished);
        browser->SearchAllChannels(u"slow guide"_s, false);
        QVERIFY(QTest::qWaitFor(
            [&] {
                most = std::max(most, search()->Fetching());
                return !finished.isEmpty();
            },
            20000));
        QCOMPARE(matches().size(), 14);
        QCOMPARE(server.requests().size(), 14);
        QCOMPARE(server.mostAnswering(), 4);
        QVERIFY(most <= ChannelSearch::MostFetches);
    }

    // The text is held: a repeated search fetches nothing. An hour on, each
    // guide is asked after with its validators; a 304 keeps the text, a new
    // guide replaces it.
    void heldAndRevalidated()
    {
        LoopbackServer server;
        const QByteArray validators = "ETag: \"v1\"\r\nLast-Modified: Mon, 01 Dec 2025 00:00:00 GMT\r\n";
        const QByteArray pdf = guideSaying(u"Morning Cafe"_s);
        const QStringList channels{u"401"_s, u"402"_s, u"403"_s};
        for (const QString &c : channels)
            server.setRoute("/weekly/proglist/" + c.toLatin1() + ".pdf",
                            LoopbackServer::ok(pdf, "application/pdf", validators));
        browser->SetChannelGuides(guidesAt(server.url(u""), channels));
        const QDateTime start = QDateTime::currentDateTime();
        platform::Clock::SetSource([&] { return start; });
        QVERIFY(searched(u"morning cafe"_s, false));
        QCOMPARE(matches(), (QStringList{u"401"_s, u"402"_s, u"403"_s}));
        QCOMPARE(server.requests().size(), 3);

        server.clear();
        QVERIFY(searched(u"cafe"_s, false));
        QCOMPARE(matches().size(), 3);
        platform::Clock::SetSource([&] { return start.addMSecs(ChannelSearch::FreshForMs - 1000); });
        QVERIFY(searched(u"morning"_s, false));
        QCOMPARE(server.requests().size(), 0);

        for (const QString &c : channels)
            server.setRoute("/weekly/proglist/" + c.toLatin1() + ".pdf",
                            "HTTP/1.1 304 Not Modified\r\n" + validators + "\r\n");
        platform::Clock::SetSource([&] { return start.addMSecs(ChannelSearch::FreshForMs + 1000); });
        QVERIFY(searched(u"morning cafe"_s, false));
        QCOMPARE(matches().size(), 3);
        QCOMPARE(failures(), QStringList{});
        const auto asked = server.requests();
        QCOMPARE(asked.size(), 3);
        for (const LoopbackServer::Request &request : asked) {
            QCOMPARE(request.header("If-None-Match"), "\"v1\""_ba);
            QCOMPARE(request.header("If-Modified-Since"), "Mon, 01 Dec 2025 00:00:00 GMT"_ba);
        }
        // Checked again just now: held for another hour.
        server.clear();
        QVERIFY(searched(u"morning"_s, false));
        QCOMPARE(server.requests().size(), 0);

        server.setRoute("/weekly/proglist/402.pdf", LoopbackServer::ok(guideSaying(u"Evening Jazz"_s),
                                                                       "application/pdf", "ETag: \"v2\"\r\n"));
        platform::Clock::SetSource([&] { return start.addMSecs(2 * ChannelSearch::FreshForMs + 2000); });
        QVERIFY(searched(u"morning cafe"_s, false));
        QCOMPARE(matches(), (QStringList{u"401"_s, u"403"_s}));
        QVERIFY(searched(u"evening jazz"_s, false));
        QCOMPARE(matches(), QStringList{u"402"_s});
    }

    // Whatever a guide turns out to be, it is listed with why and the search
    // goes on to the others.
    void unreadableGuidesAreListed_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("why");
        QTest::newRow("404") << answer(404, "Not Found", "text/html", "<p>none</p>") << u"404 Not Found"_s;
        QTest::newRow("500") << answer(500, "Internal Server Error", "text/html", "oops")
                             << u"500 Internal Server Error"_s;
        QTest::newRow("a page, not a guide")
            << answer(200, "OK", "text/html; charset=utf-8", "<html><body>メンテナンス中</body></html>")
            << u"番組表 (PDF) ではありません"_s;
        QTest::newRow("empty") << answer(200, "OK", "application/pdf", "") << u"番組表が空です (0 バイト)"_s;
        QTest::newRow("broken") << answer(200, "OK", "application/pdf", "%PDF-1.4\nthis is no document\n")
                                << QString();
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
                                                 "Content-Length: 5000\r\n\r\n%PDF-1.4\n")
                                   << QString();
    }
    void unreadableGuidesAreListed()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, why);
        LoopbackServer server;
        server.setRoute("/weekly/proglist/401.pdf", LoopbackServer::ok(guideSaying(u"Night Flight"_s),
                                                                       "application/pdf"));
        // Closed after the reply, whether the reply is whole or not.
        server.setRoute("/weekly/proglist/402.pdf", LoopbackServer::Script().send(reply));
        server.setRoute("/weekly/proglist/403.pdf", LoopbackServer::ok(guideSaying(u"Night Flight"_s),
                                                                       "application/pdf"));
        browser->SetChannelGuides(guidesAt(server.url(u""), {u"401"_s, u"402"_s, u"403"_s}));
        QVERIFY(searched(u"night flight"_s, false));
        QCOMPARE(matches(), (QStringList{u"401"_s, u"403"_s}));
        const QStringList failed = failures();
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith(u"402: "_s) && failed.first().size() > 5, qPrintable(failed.first()));
        if (!why.isEmpty())
            QCOMPARE(failed.first(), u"402: "_s + why);
    }

    // A result opens through the window (ResultOpened), the guide entered as
    // a visit after the results; back shows the results again, rows and all.
    // The match is told once that guide shows.
    void resultsAreAVisit()
    {
        QVERIFY(searched(u"moonlight drive"_s, true));
        QCOMPARE(browser->HistoryCount(), 1);
        QSignalSpy opened(browser.get(), &WebBrowser::ResultOpened);
        QTreeWidget *rows = browser->Results()->Matches();
        rows->setFocus();
        rows->setCurrentItem(rows->topLevelItem(0));
        QTest::keyClick(rows, Qt::Key_Down);
        QTest::keyClick(rows, Qt::Key_Return);
        QCOMPARE(opened.count(), 1);
        const SearchRow row = search()->Rows().at(browser->Results()->RowAt(1));
        QCOMPARE(opened.first().at(0).toString(), u"472"_s);
        QCOMPARE(opened.first().at(1).toBool(), true);
        QCOMPARE(opened.first().at(2).toString(), u"moonlight drive"_s);
        QCOMPARE(opened.first().at(3).toInt(), row.page);
        QCOMPARE(opened.first().at(4).value<qsizetype>(), row.run);
        QCOMPARE(opened.first().at(5).value<qsizetype>(), row.begin);
        // A click opens as Enter does.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->topLevelItem(0)).center());
        QCOMPARE(opened.count(), 2);
        QCOMPARE(opened.last().at(0).toString(), u"461"_s);

        // What the window does with it.
        QSignalSpy reveal(browser.get(), &WebBrowser::MatchToReveal);
        browser->Navigate(siteAddress + u"/weekly/proglist2/472.pdf"_s);
        browser->RevealMatchWhenShown(u"moonlight drive"_s, row.page, row.run, row.begin);
        QTRY_VERIFY_WITH_TIMEOUT(reveal.count() == 1, 10000);
        QCOMPARE(reveal.first(), (QVariantList{u"moonlight drive"_s, row.page, QVariant::fromValue(row.run),
                                               QVariant::fromValue(row.begin)}));
        QVERIFY(browser->ShowsGuide());
        QCOMPARE(browser->HistoryCount(), 2);

        browser->GoBack();
        QVERIFY(browser->ShowsResults());
        QVERIFY(browser->Results()->isVisible());
        QCOMPARE(browser->Results()->Matches()->topLevelItemCount(), 2);
        QCOMPARE(search()->Query(), u"moonlight drive"_s);
        browser->GoForward();
        QTRY_VERIFY(browser->ShowsGuide());
        // Shown again by walking: nothing more to reveal.
        QTest::qWait(300);
        QCOMPARE(reveal.count(), 1);
    }

    // A later visit drops a reveal still waiting for its guide.
    void revealDroppedByALaterVisit()
    {
        QSignalSpy reveal(browser.get(), &WebBrowser::MatchToReveal);
        browser->Navigate(siteAddress + u"/weekly/proglist/461.pdf"_s);
        browser->RevealMatchWhenShown(u"moonlight"_s, 0, 1, 2);
        browser->Navigate(siteAddress + u"/weekly/proglist/462.pdf"_s);
        QTRY_VERIFY_WITH_TIMEOUT(browser->ShowsGuide() && browser->Url().path() == u"/weekly/proglist/462.pdf"_s
                                     && browser->Guide()->Document(),
                                 10000);
        QTest::qWait(300);
        QCOMPARE(reveal.count(), 0);
    }

    // Ctrl+Shift+F, wherever the focus is in the window: the results view
    // with its query field focused; Enter there searches.
    void shortcutOpensThePrompt()
    {
        browser->Navigate(siteAddress + u"/weekly/proglist/401.pdf"_s);
        QTRY_VERIFY_WITH_TIMEOUT(browser->ShowsGuide() && browser->Guide()->Document(), 10000);
        browser->Guide()->setFocus();
        QTest::keyClick(browser->Guide(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(browser->ShowsResults());
        QCOMPARE(browser->HistoryCount(), 2);
        QLineEdit *field = browser->Results()->QueryField();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, u"moonlight drive"_s);
        QSignalSpy finished(search(), &ChannelSearch::Finished);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(finished.wait(30000));
        // The empty search page became the search.
        QCOMPARE(browser->HistoryCount(), 2);
        QCOMPARE(matches(), QStringList{u"461 (土) 9:00"_s});
        // Down from the field goes to the rows.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Down);
        QVERIFY(browser->Results()->Matches()->hasFocus());
        QCOMPARE(browser->Results()->Matches()->currentItem(), browser->Results()->Matches()->topLevelItem(0));
    }
};

KALU_WINDOW_TEST_MAIN(tst_ChannelSearch)

#include "tst_channelsearch.moc"

// The all-channel search in the browser, timed from inside: a browser (its
// workers already started by a guide shown) searches the grid's 84 channels
// on the stand-in site. For each query: cold (nothing held, a fresh browser)
// the first row and the whole search, and the longest gap of the event loop
// meanwhile; warm (the text held) the whole search. Prints one JSON object,
// then waits for a line on stdin so that the caller can read the memory of
// the process tree after the searches.
//
// kalu-bench-search <site> <query>...

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <set>
#include <string>

#include "platform/Application.h"
#include "platform/browser/search/ChannelSearch.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/worker/GuideWorkers.h"
#include "platform/browser/WebBrowser.h"

using namespace Qt::StringLiterals;
using platform::ChannelSearch;
using platform::WebBrowser;

namespace {

QStringList gridChannels()
{
    QStringList channels;
    for (const auto &[first, last] : {std::pair{401, 403}, {405, 438}, {440, 477}, {489, 496}, {498, 498}})
        for (int n = first; n <= last; ++n)
            channels << QString::number(n);
    return channels;
}

std::unique_ptr<WebBrowser> readyBrowser(const QString &site)
{
    auto browser = std::make_unique<WebBrowser>();
    browser->resize(800, 493);
    browser->show();
    QList<platform::ChannelGuide> guides;
    for (const QString &c : gridChannels())
        guides.append({c, QString(), QUrl(site + u"/weekly/proglist/"_s + c + u".pdf"_s),
                       QUrl(site + u"/weekly/proglist2/"_s + c + u".pdf"_s)});
    browser->SetChannelGuides(guides);
    // As in the program: a guide is shown, so the workers run.
    browser->Navigate(site + u"/weekly/proglist/401.pdf"_s);
    // As the program is once start-up is over: the first guide shown, and
    // every worker started.
    if (!QTest::qWaitFor([&] {
            return browser->ShowsGuide() && browser->Guide()->Document()
                   && browser->Workers()->ProcessIds().size() == std::size_t(platform::GuideWorkers::Count);
        },
                         20000))
        std::fputs("kalu-bench-search: the first guide did not show\n", stderr);
    QTest::qWait(300);
    return browser;
}

struct Timing
{
    double firstRow = -1;
    double complete = -1;
    double longestGap = 0;
    int rows = 0;
    QStringList channels;
    int failures = 0;
};

Timing timeSearch(WebBrowser &browser, const QString &query)
{
    Timing t;
    ChannelSearch *search = browser.Search();
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        t.longestGap = std::max(t.longestGap, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    const auto rows = QObject::connect(search, &ChannelSearch::RowsAdded, [&](int first, int count) {
        for (int i = first; i < first + count; ++i)
            if (!search->Rows().at(i).IsFailure() && t.firstRow < 0)
                t.firstRow = double(clock.nsecsElapsed()) / 1e6;
    });
    // The program's own kind of loop, which wakes when something arrives:
    // QTest::qWaitFor naps 10 ms between its looks, which would be timed too.
    QEventLoop loop;
    bool finished = false;
    const auto done = QObject::connect(search, &ChannelSearch::Finished, [&] {
        t.complete = double(clock.nsecsElapsed()) / 1e6;
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    ticker.start();
    sinceTick.start();
    clock.start();
    browser.SearchAllChannels(query, false);
    if (!finished)
        loop.exec();
    if (!finished)
        std::fputs("kalu-bench-search: a search did not finish\n", stderr);
    ticker.stop();
    QObject::disconnect(rows);
    QObject::disconnect(done);
    // The ticker's own interval is no stall.
    t.longestGap = std::max(0.0, t.longestGap - 2);
    std::set<QString> channels;
    for (const platform::SearchRow &row : search->Rows()) {
        if (row.IsFailure()) {
            ++t.failures;
        } else {
            ++t.rows;
            channels.insert(row.channel);
        }
    }
    for (const QString &c : channels)
        t.channels << c;
    return t;
}

QJsonObject json(const Timing &t)
{
    return {{u"first_row_ms"_s, t.firstRow},
            {u"complete_ms"_s, t.complete},
            {u"longest_gap_ms"_s, t.longestGap},
            {u"rows"_s, t.rows},
            {u"failures"_s, t.failures},
            {u"channels"_s, QJsonArray::fromStringList(t.channels)}};
}

} // namespace

int main(int argc, char **argv)
{
    const platform::Application::Arguments arguments = platform::Application::PrepareProcess();
    QApplication app(arguments.count, arguments.values);
    platform::Application::Initialize(app);
    if (argc < 3) {
        std::fputs("usage: kalu-bench-search <site> <query>...\n", stderr);
        return 2;
    }
    const QString site = QString::fromUtf8(argv[1]);
    QJsonArray results;
    std::unique_ptr<WebBrowser> keep;
    for (int i = 2; i < argc; ++i) {
        const QString query = QString::fromUtf8(argv[i]);
        // Cold: a browser that holds nothing yet.
        std::unique_ptr<WebBrowser> browser = readyBrowser(site);
        const Timing cold = timeSearch(*browser, query);
        // Warm: the same query again, and then with another query over the
        // text now held.
        const Timing warm = timeSearch(*browser, query);
        const Timing other = timeSearch(*browser, query.left(std::max<qsizetype>(1, query.size() / 2)));
        results.append(QJsonObject{{u"query"_s, query},
                                   {u"cold"_s, json(cold)},
                                   {u"warm"_s, json(warm)},
                                   {u"warm_other_query"_s, json(other)}});
        keep = std::move(browser);
    }
    std::printf("%s\n", QJsonDocument(QJsonObject{{u"pid"_s, qint64(QCoreApplication::applicationPid())},
                                                  {u"queries"_s, results}})
                            .toJson(QJsonDocument::Compact)
                            .constData());
    std::fflush(stdout);
    // The searches' memory stays held until the caller has read it.
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

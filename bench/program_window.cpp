// The viewer itself, pointed at the loopback stand-in, with a driver that
// clicks channels and runs banner ticks inside it.
//
//   kalu-bench-program [--dense URL] [--slow URL] [--bomb URL] CHANNEL [CHANNEL...]
//
// The program's own entry is compiled in unchanged, so that its start-up
// order, the switches it hands the engine and its document workers are the
// ones measured. The
// driver starts once the main window is up: it waits for the first guide,
// clicks each channel in the grid (click to guide painted: "switch_ms"),
// walks back and forward ("walk_ms"), then opens the extra documents it was
// given: a dense guide against a channel's ("dense_ms"), a page that takes
// the drawing beyond its time limit (the window's longest stall meanwhile and
// a click away from it: "slow_stall_ms", "slow_click_ms") and a memory bomb
// (bench/bench.py samples the process tree while it is in hand), and last
// times 200 banner ticks on the user-interface thread ("tick_ms"), handing
// over to bench/bench.py for memory after each phase.

#include <QListWidgetItem>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "guide_watch.h"

#define main kaluProgramMain
#include "kalu104.cpp"
#undef main

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/worker/GuideWorkers.h"
#include "platform/ListBox.h"
#include "platform/browser/WebBrowser.h"

namespace {

QStringList channels;
// Documents that are no channel's guide, served by the stand-in.
QString denseUrl, slowUrl, bombUrl;
constexpr int Ticks = 200;
constexpr int Walks = 20;
constexpr int DenseRounds = 10;
constexpr int SlowRounds = 5;
// How long the slow page is watched being drawn before the click away: well
// inside the workers' limit.
constexpr int SlowWatchMs = 3000;

void fail(const QString &why)
{
    std::printf("FAIL %s\n", qPrintable(why));
    std::fflush(stdout);
    QCoreApplication::exit(1);
}

// The longest gap between two runs of a 1-ms timer: how long the event loop
// was held. Waits measured with it must not sleep (QTest::qWait does). With
// it, when it ended, the thread's own CPU time in it (about the gap when the
// thread was busy, far less when it was waiting or not scheduled) and its
// page faults: major ones wait for the disk (this machine pages out file
// pages left untouched for some seconds), a burst of minor ones costs CPU.
class StallWatch
{
public:
    struct Stall
    {
        double ms = 0;
        double endedAtMs = 0;
        double cpuMs = 0;
        long majorFaults = 0;
        long minorFaults = 0;
    };

    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_lastCpu = threadCpuNs();
        faults(m_lastMajor, m_lastMinor);
        m_timer.start(1);
    }
    Stall stop()
    {
        tick();
        m_timer.stop();
        return m_longest;
    }
    // Reports the longest stall under `key` ("_ms"), with "_cpu_ms", "_at_ms",
    // "_major" and "_minor".
    void report(const std::string &key)
    {
        const Stall stall = stop();
        bench::report((key + "_ms").c_str(), stall.ms);
        bench::report((key + "_cpu_ms").c_str(), stall.cpuMs);
        bench::report((key + "_at_ms").c_str(), stall.endedAtMs);
        bench::report((key + "_major").c_str(), double(stall.majorFaults));
        bench::report((key + "_minor").c_str(), double(stall.minorFaults));
    }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    static void faults(long &major, long &minor)
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        major = usage.ru_majflt;
        minor = usage.ru_minflt;
    }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        long major = 0, minor = 0;
        faults(major, minor);
        if (now - m_last > qint64(m_longest.ms * 1e6))
            m_longest = Stall{(now - m_last) / 1e6, now / 1e6, (cpu - m_lastCpu) / 1e6, major - m_lastMajor,
                              minor - m_lastMinor};
        m_last = now;
        m_lastCpu = cpu;
        m_lastMajor = major;
        m_lastMinor = minor;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    long m_lastMajor = 0;
    long m_lastMinor = 0;
    Stall m_longest;
};

// Runs the event loop until `done` holds or the time is up, polling every
// millisecond and never sleeping.
bool spin(int ms, const std::function<bool()> &done = {})
{
    if (done && done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done && done())
            loop.quit();
    });
    QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return done && done();
}

// Where the time to a painted guide goes: when the view took the new
// document (fetched and opened by a worker), asked a worker to draw it, had
// the drawing back, and first painted every visible page of it; the grab
// that shows it comes last.
class Milestones
{
public:
    explicit Milestones(const QElapsedTimer &since)
        : m_since(since)
        , m_view(Form1->WebBrowser1->Guide())
        , m_before(m_view->Document().get())
        , m_workersBefore(Form1->WebBrowser1->Workers()->ProcessIds())
    {
        QObject::connect(m_view, &platform::GuideView::PagesPainted, &m_context, [this] {
            check();
            if (m_openNs >= 0 && m_drawnNs < 0)
                m_drawnNs = m_since.nsecsElapsed();
        });
        m_poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { check(); });
        m_poll.start(1);
    }
    // As "KEY_open_ms", "KEY_asked_ms", "KEY_answered_ms" and "KEY_drawn_ms"
    // when all were seen, and "KEY_started": workers started meanwhile.
    void report(const std::string &key) const
    {
        if (m_openNs < 0 || m_askedNs < 0 || m_drawnNs < 0)
            return;
        bench::report((key + "_open_ms").c_str(), m_openNs / 1e6);
        bench::report((key + "_asked_ms").c_str(), m_askedNs / 1e6);
        bench::report((key + "_answered_ms").c_str(), m_answeredNs / 1e6);
        bench::report((key + "_drawn_ms").c_str(), m_drawnNs / 1e6);
        const std::vector<qint64> now = Form1->WebBrowser1->Workers()->ProcessIds();
        bench::report((key + "_started").c_str(), double(std::count_if(now.begin(), now.end(), [this](qint64 pid) {
                          return std::find(m_workersBefore.begin(), m_workersBefore.end(), pid) == m_workersBefore.end();
                      })));
    }

private:
    void check()
    {
        const qint64 now = m_since.nsecsElapsed();
        if (m_openNs < 0 && m_view->Document() && m_view->Document().get() != m_before)
            m_openNs = now;
        if (m_openNs >= 0 && m_askedNs < 0 && m_view->PendingRenderings() > 0)
            m_askedNs = now;
        if (m_askedNs >= 0 && m_answeredNs < 0 && m_view->PendingRenderings() == 0)
            m_answeredNs = now;
    }
    const QElapsedTimer &m_since;
    platform::GuideView *m_view;
    const platform::GuideDocument *m_before;
    const std::vector<qint64> m_workersBefore;
    QObject m_context;
    QTimer m_poll;
    qint64 m_openNs = -1;
    qint64 m_askedNs = -1;
    qint64 m_answeredNs = -1;
    qint64 m_drawnNs = -1;
};

// Clicks a channel in the grid and waits for its guide; the nanoseconds from
// the click to the grab that showed it, or -1 (after saying why). With a key,
// reports where the time went.
qint64 clickChannel(const QString &channel, QImage *shown, const char *key = nullptr)
{
    QWidget *browser = Form1->WebBrowser1;
    const auto found = Form1->ListBox1->findItems(channel, Qt::MatchExactly);
    if (found.isEmpty()) {
        fail(QStringLiteral("no channel ") + channel);
        return -1;
    }
    const QPoint at = Form1->ListBox1->visualItemRect(found.first()).center();
    // The guide as shown at the moment of the click, settled or not.
    const QImage before = bench::screenImage(browser);
    QElapsedTimer sinceClick;
    sinceClick.start();
    const Milestones milestones(sinceClick);
    QTest::mouseClick(Form1->ListBox1->viewport(), Qt::LeftButton, {}, at);
    const qint64 ns = bench::waitPainted(browser, sinceClick, before, 20000, shown);
    if (ns < 0) {
        fail(QStringLiteral("guide of ") + channel + QStringLiteral(" not painted"));
        return -1;
    }
    if (!Form1->WebBrowser1->Url().path().endsWith(u'/' + channel + QStringLiteral(".pdf"))) {
        fail(QStringLiteral("click on ") + channel + QStringLiteral(" showed ") + Form1->WebBrowser1->Url().toString());
        return -1;
    }
    if (key)
        milestones.report(key);
    return ns;
}

// A guide that is no channel's, opened as a link or a typed address opens it.
qint64 navigateTo(const QString &url, QImage *shown, const char *key = nullptr)
{
    QWidget *browser = Form1->WebBrowser1;
    const QImage before = bench::screenImage(browser);
    QElapsedTimer since;
    since.start();
    const Milestones milestones(since);
    Form1->WebBrowser1->Navigate(url);
    const qint64 ns = bench::waitPainted(browser, since, before, 20000, shown);
    if (ns < 0) {
        fail(QStringLiteral("document not painted: ") + url);
        return -1;
    }
    if (Form1->WebBrowser1->Url() != QUrl(url)) {
        fail(url + QStringLiteral(" showed ") + Form1->WebBrowser1->Url().toString());
        return -1;
    }
    if (key)
        milestones.report(key);
    return ns;
}

// The pointer over the guide, where a reader leaves it, and off the grid,
// whose hint would otherwise show during a stall watch and cost the thread
// its own 15-40 ms.
void parkPointer()
{
    QWidget *guide = Form1->WebBrowser1->Guide()->viewport();
    QTest::mouseMove(guide, guide->rect().center());
    QTest::qWait(bench::SettleMs);
}

// The channel `n` places on from the first one, cycling through the grid's list.
const QString &channelAt(int n)
{
    return channels[n % channels.size()];
}

// The dense guide against a channel's, in turn.
bool densePhase()
{
    QImage shown;
    for (int round = 0; round < DenseRounds; ++round) {
        const qint64 dense = navigateTo(denseUrl, &shown, "dense");
        if (dense < 0)
            return false;
        bench::report("dense_ms", dense / 1e6);
        QTest::qWait(bench::SettleMs);
        const qint64 back = clickChannel(channelAt(round), &shown, "dense_to_channel");
        if (back < 0)
            return false;
        bench::report("dense_to_channel_ms", back / 1e6);
        QTest::qWait(bench::SettleMs);
    }
    return true;
}

// A page that takes the drawing beyond its limit: first left to the limit,
// then watched for a while and clicked away from, as a user would.
bool slowPhase()
{
    platform::WebBrowser *browser = Form1->WebBrowser1;
    platform::GuideView *view = browser->Guide();
    // The same watch with a guide shown and nothing drawn: what the machine
    // itself costs the window (other work on its two cores).
    for (int round = 0; round < 2; ++round) {
        parkPointer();
        StallWatch stall;
        spin(SlowWatchMs);
        stall.report("quiet_stall");
    }
    const auto slowShown = [&] {
        return browser->Url() == QUrl(slowUrl) && view->Document() && view->Document()->PageCount() == 2;
    };
    // Opens the slow page and waits until its first page is being drawn.
    const auto showSlow = [&](const QElapsedTimer &since) {
        browser->Navigate(slowUrl);
        if (!spin(10000, [&] { return slowShown() && view->PendingRenderings() > 0; })) {
            fail(QStringLiteral("the slow page was not being drawn"));
            return false;
        }
        bench::report("slow_shown_ms", since.nsecsElapsed() / 1e6);
        return true;
    };
    {
        parkPointer();
        StallWatch stall;
        QElapsedTimer since;
        since.start();
        if (!showSlow(since))
            return false;
        if (!spin(20000, [&] { return slowShown() && view->FailedPages().count(0) > 0; })) {
            fail(QStringLiteral("the slow page was never given up"));
            return false;
        }
        bench::report("slow_stopped_ms", since.nsecsElapsed() / 1e6);
        // The stop's aftermath: the worker killed, the message painted.
        spin(300);
        stall.report("slow_stop_stall");
        if (view->FailedPages().at(0) != platform::GuideWorkers::TooSlow) {
            fail(QStringLiteral("slow page failed with: ") + view->FailedPages().at(0));
            return false;
        }
    }
    QImage shown;
    for (int round = 0; round < SlowRounds; ++round) {
        parkPointer();
        StallWatch stall;
        QElapsedTimer since;
        since.start();
        if (!showSlow(since))
            return false;
        spin(SlowWatchMs - int(since.elapsed()));
        if (!slowShown() || view->PendingRenderings() == 0 || !view->FailedPages().empty()) {
            fail(QStringLiteral("the slow page was no longer being drawn at the click"));
            return false;
        }
        stall.report("slow_stall");
        const qint64 ns = clickChannel(channelAt(round + 1), &shown, "slow_click");
        if (ns < 0)
            return false;
        bench::report("slow_click_ms", ns / 1e6);
    }
    return true;
}

// A document built to take gigabytes: bench/bench.py samples the process
// tree from the moment it is asked for until its failure shows, then measures
// the tree again 2 s later.
bool bombPhase()
{
    platform::WebBrowser *browser = Form1->WebBrowser1;
    platform::GuideView *view = browser->Guide();
    bench::measure("before_bomb");
    QElapsedTimer since;
    qint64 endedNs = -1;
    QObject context;
    QObject::connect(browser->Workers(), &platform::GuideWorkers::WorkerEnded, &context, [&] {
        if (endedNs < 0)
            endedNs = since.nsecsElapsed();
    });
    bench::sample("bomb");
    since.start();
    browser->Navigate(bombUrl);
    const auto failureShown = [&] {
        return browser->Url() == QUrl(bombUrl) && (!view->Message().isEmpty() || view->FailedPages().count(0) > 0);
    };
    const bool shown = spin(60000, failureShown);
    const qint64 failedNs = since.nsecsElapsed();
    bench::sampled("bomb");
    if (!shown) {
        fail(QStringLiteral("the bomb's failure was never shown"));
        return false;
    }
    const QString failure = view->Message().isEmpty() ? view->FailedPages().at(0) : view->Message().section(u'\n', 0, 0);
    std::printf("bomb_text %s\n", qPrintable(failure));
    if (endedNs >= 0)
        bench::report("bomb_worker_ended_ms", endedNs / 1e6);
    bench::report("bomb_shown_ms", failedNs / 1e6);
    bench::measure("after_bomb");
    // Back to a guide for the ticks, as before the bomb.
    QImage painted;
    return clickChannel(channelAt(0), &painted) >= 0;
}

void drive()
{
    QWidget *browser = Form1->WebBrowser1;
    QElapsedTimer since;
    since.start();
    QImage shown;
    if (bench::waitPainted(browser, since, {}, 30000, &shown) < 0)
        return fail(QStringLiteral("first guide not painted"));
    // The driver times the ticks itself; the minute timer must not add its own.
    Form1->Timer1->stop();
    QTest::qWait(bench::SettleMs);
    // Device pixels per point of the guide as shown, for kalu-bench-draw.
    bench::report("view_pixels_per_point",
                  Form1->WebBrowser1->Guide()->Scale() * Form1->WebBrowser1->Guide()->devicePixelRatioF());
    bench::measure("first_guide");

    for (const QString &channel : channels) {
        const qint64 ns = clickChannel(channel, &shown, "switch");
        if (ns < 0)
            return;
        bench::report("switch_ms", ns / 1e6);
        // A user reads the guide before the next click; the viewer settles its zoom meanwhile.
        QTest::qWait(bench::SettleMs);
    }
    if (!channels.isEmpty())
        bench::measure("after_switches");

    // Back and forward between the last two guides, as the buttons walk them.
    if (channels.size() >= 2) {
        for (int walk = 0; walk < Walks; ++walk) {
            QPushButton *button = walk % 2 == 0 ? Form1->BitBtn5 : Form1->BitBtn6;
            const QImage before = bench::screenImage(browser);
            QElapsedTimer sinceClick;
            sinceClick.start();
            const Milestones milestones(sinceClick);
            QTest::mouseClick(button, Qt::LeftButton);
            const qint64 ns = bench::waitPainted(browser, sinceClick, before, 20000, &shown);
            if (ns < 0)
                return fail(QStringLiteral("history walk %1 not painted").arg(walk));
            bench::report("walk_ms", ns / 1e6);
            milestones.report("walk");
            QTest::qWait(bench::SettleMs / 2);
        }
    }

    if (!denseUrl.isEmpty() && !channels.isEmpty() && !densePhase())
        return;
    if (!slowUrl.isEmpty() && !channels.isEmpty() && !slowPhase())
        return;
    if (!bombUrl.isEmpty() && !channels.isEmpty() && !bombPhase())
        return;

    // Three minutes a tick: each tick fetches another of the 20 banners.
    int tick = 0;
    platform::Clock::SetSource(
        [&tick] { return QDateTime(QDate(2026, 12, 11), QTime(0, 0)).addSecs(180 * tick); });
    for (; tick < Ticks; ++tick) {
        QElapsedTimer blocked;
        blocked.start();
        try {
            Form1->Timer1Timer();
        } catch (const platform::Error &error) {
            return fail(QStringLiteral("tick: ") + error.message());
        }
        bench::report("tick_ms", blocked.nsecsElapsed() / 1e6);
        // The banner paints and the engine runs between ticks, as between minutes.
        QTest::qWait(20);
    }
    platform::Clock::SetSource({});
    bench::measure("after_ticks");
    QCoreApplication::quit();
}

void waitForWindow()
{
    if (Form1 && Form1->isVisible())
        drive();
    else
        QTimer::singleShot(50, qApp, waitForWindow);
}

void startDriver()
{
    QTimer::singleShot(50, qApp, waitForWindow);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        QString *url = arg == u"--dense" ? &denseUrl : arg == u"--slow" ? &slowUrl : arg == u"--bomb" ? &bombUrl : nullptr;
        if (url && i + 1 < argc)
            *url = QString::fromLocal8Bit(argv[++i]);
        else
            channels << arg;
    }
    return kaluProgramMain(argc, argv);
}

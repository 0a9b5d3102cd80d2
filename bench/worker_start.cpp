// What starting a document worker costs the window's thread: the call that
// starts one (GuideWorkers::Open on workers with none running: the shared
// pixels made and mapped, the spawn handed to the spawning thread), timed on
// this thread, with this process small and with a large heap touched, as the
// program's is with the engine mapped. For comparison, the same worker
// started as it was before, with QProcess (a fork of this process) and its
// wait for the start.
//
//   kalu-bench-worker-start [ROUNDS]
//
// Prints "start HEAP_MIB spawn|qprocess WALL_MS CPU_MS" for each start (the
// thread's wall time in the call, which counts the wait for the new program
// to run and any time the machine gives to others, and the thread's own CPU
// time in it) and a summary.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <memory>
#include <vector>

#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/worker/GuideWorkers.h"

namespace {

// The smallest guide there is: one empty page.
const QByteArray Guide = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                         "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                         "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n"
                         "trailer << /Root 1 0 R >>\n%%EOF\n";

struct Cost
{
    double wall = 0;
    double cpu = 0;
};

// Wall and CPU time of this thread, from one call to stop().
class Clock
{
public:
    Clock()
    {
        m_wall.start();
        m_cpu = threadCpu();
    }
    Cost stop() const { return {double(m_wall.nsecsElapsed()) / 1e6, (threadCpu() - m_cpu) * 1e3}; }

private:
    static double threadCpu()
    {
        timespec now = {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }
    QElapsedTimer m_wall;
    double m_cpu;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double highest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// One start through the workers: the time the call takes on this thread; the
// answer is awaited outside the timing, so that the worker is up and known
// good.
Cost spawnOnce()
{
    platform::GuideWorkers workers;
    QEventLoop loop;
    bool opened = false;
    const Clock clock;
    workers.Open(Guide, QStringLiteral("bench.pdf"), &loop, [&](std::shared_ptr<platform::GuideDocument> document, QString) {
        opened = bool(document);
        loop.quit();
    });
    const Cost cost = clock.stop();
    loop.exec();
    if (!opened)
        std::fputs("kalu-bench-worker-start: the worker did not open the guide\n", stderr);
    return cost;
}

// The way of before: QProcess forks this process (a child modifier set the
// worker's limits between fork and exec, which rules out a vfork) and waits
// for the exec.
Cost qprocessOnce()
{
    QProcess process;
    process.setProgram(platform::GuideWorkers::DefaultProgram());
    process.setChildProcessModifier([] {
        const rlimit core{0, 0};
        setrlimit(RLIMIT_CORE, &core);
    });
    const Clock clock;
    process.start(QIODevice::ReadWrite);
    process.waitForStarted(5000);
    const Cost cost = clock.stop();
    process.kill();
    process.waitForFinished(5000);
    return cost;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<char> heap;
    for (const int mib : {0, 512}) {
        // Touched, so that every page of it is mapped as the engine's are.
        heap.assign(std::size_t(mib) << 20, 1);
        std::vector<double> spawned, spawnedCpu, forked, forkedCpu;
        for (int i = 0; i < rounds; ++i) {
            const Cost spawn = spawnOnce();
            spawned.push_back(spawn.wall);
            spawnedCpu.push_back(spawn.cpu);
            std::printf("start %d spawn %.3f %.3f\n", mib, spawn.wall, spawn.cpu);
            const Cost fork = qprocessOnce();
            forked.push_back(fork.wall);
            forkedCpu.push_back(fork.cpu);
            std::printf("start %d qprocess %.3f %.3f\n", mib, fork.wall, fork.cpu);
        }
        std::printf("summary heap %d MiB: spawn wall median %.3f ms (highest %.3f), cpu median %.3f ms (highest %.3f); "
                    "qprocess wall median %.3f ms (highest %.3f), cpu median %.3f ms (highest %.3f)\n",
                    mib, median(spawned), highest(spawned), median(spawnedCpu), highest(spawnedCpu), median(forked),
                    highest(forked), median(forkedCpu), highest(forkedCpu));
        std::fflush(stdout);
    }
    return 0;
}

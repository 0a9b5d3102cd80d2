#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

// One document worker's process as the program sees it: started with
// posix_spawn, which does not copy this large process (glibc's clone with
// CLONE_VM and CLONE_VFORK: no page tables copied, the calling thread held
// only until the new program runs); its pipes and its end watched through
// the event loop (a pidfd), so that nothing here ever waits for it.
class WorkerProcess : public QObject
{
    Q_OBJECT

public:
    static constexpr int NoDescriptor = -1;
    // A process just spawned: its pid and this side's descriptors.
    struct Spawned
    {
        qint64 pid = 0;
        int pidfd = NoDescriptor;
        int input = NoDescriptor;
        int output = NoDescriptor;
        int errors = NoDescriptor;
    };
    using Started = std::function<void(WorkerProcess *process, QString failure)>;

    // Starts program with exactly this environment ("NAME=value"), its stdin,
    // stdout and stderr on pipes to this process and pixelsFd as its
    // descriptor GuideProtocol::PixelsDescriptor. Throws platform::Error when
    // it cannot be started. Safe on any thread.
    static Spawned Spawn(const QString &program, const std::vector<QByteArray> &environment, int pixelsFd);
    // The same on a thread kept for it, so that the calling thread does not
    // wait even for the new program to run; started is called back through
    // this thread's event loop with the process (its parent) or the failure,
    // unless alive is false by then. Call from the thread of parent's. The
    // workers' ends follow that thread's (PR_SET_PDEATHSIG), which lasts as
    // long as the program.
    static void SpawnLater(const QString &program, std::vector<QByteArray> environment, int pixelsFd,
                           QObject *parent, std::shared_ptr<const bool> alive, Started started);

    // Takes a spawned process over, watched from this thread.
    explicit WorkerProcess(Spawned spawned, QObject *parent = nullptr);
    // Spawn and take over at once, on this thread.
    WorkerProcess(const QString &program, const std::vector<QByteArray> &environment, int pixelsFd,
                  QObject *parent = nullptr);
    // Kills it if it still runs; it is reaped without a wait.
    ~WorkerProcess() override;
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;

    qint64 Pid() const { return m_pid; }
    // Until Ended.
    bool Running() const { return !m_reaped; }
    // Sent as the pipe takes it, however much.
    void Write(const QByteArray &bytes);
    void Kill();
    // Kills it and lets it go: nothing more is signalled, and the object
    // deletes itself once the process is reaped.
    void Abandon();

    // This environment less what a worker must not have: the display and the
    // session bus, which it could not reach anyway.
    static std::vector<QByteArray> Environment();

signals:
    void Output(const QByteArray &bytes);
    void Errors(const QByteArray &bytes);
    // The process is gone and reaped; what it wrote before has been
    // signalled.
    void Ended();

private:
    // Reads what has arrived; false when nothing was read.
    bool readable(int fd, bool output);
    void writable();
    void exited();
    void closeAll();

    qint64 m_pid = 0;
    int m_pidfd;
    int m_input;
    int m_output;
    int m_errors;
    QSocketNotifier *m_exitNotifier = nullptr;
    QSocketNotifier *m_inputNotifier = nullptr;
    QSocketNotifier *m_outputNotifier = nullptr;
    QSocketNotifier *m_errorNotifier = nullptr;
    QByteArray m_pending;
    bool m_reaped = false;
    bool m_abandoned = false;
};

} // namespace platform

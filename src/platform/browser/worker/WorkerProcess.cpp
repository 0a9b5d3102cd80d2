#include "platform/browser/worker/WorkerProcess.h"

#include <QSocketNotifier>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Error.h"
#include "platform/browser/worker/GuideProtocol.h"

// glibc 2.36's header leaves out the C linkage its functions have.
extern "C" {
#include <sys/pidfd.h>
}

extern char **environ;

namespace platform {

namespace {

// The descriptors a worker is given, by number in the worker.
constexpr int ChildInput = STDIN_FILENO;
constexpr int ChildOutput = STDOUT_FILENO;
constexpr int ChildErrors = STDERR_FILENO;
constexpr int ChildPixels = GuideProtocol::PixelsDescriptor;
// The lowest number a descriptor of ours may have while the child's are laid
// out, so that no dup2 onto 0–3 overwrites another of them.
constexpr int AboveChildDescriptors = ChildPixels + 1;
constexpr int Closed = WorkerProcess::NoDescriptor;
// What is read from a pipe at once, and at most before the event loop has
// its turn again.
constexpr std::size_t ReadBlock = 64 * 1024;
constexpr int ReadBlocksAtOnce = 16;

[[noreturn]] void cannot(const QString &program, const char *what, int error)
{
    throw Error(QStringLiteral("番組表を描画するプロセスを起動できません (%1: %2: %3)")
                    .arg(program, QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(error))));
}

void closeIf(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = Closed;
}

// Moves fd above the numbers the child's descriptors take.
int above(int fd)
{
    if (fd < 0 || fd >= AboveChildDescriptors)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, AboveChildDescriptors);
    ::close(fd);
    return moved;
}

struct Pipe
{
    int read = Closed;
    int write = Closed;
    ~Pipe()
    {
        closeIf(read);
        closeIf(write);
    }
};

bool makePipe(Pipe &pipe)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pipe.read = above(ends[0]);
    pipe.write = above(ends[1]);
    return pipe.read >= 0 && pipe.write >= 0;
}

// A worker that died leaves its input pipe without a reader: a write to it
// fails with EPIPE and raises SIGPIPE at the writing thread, which would end
// this process (or run whatever handler it has). While one of these lives
// the signal is held back on this thread, and one raised meanwhile taken.
class NoBrokenPipeSignal
{
public:
    NoBrokenPipeSignal()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
    }
    ~NoBrokenPipeSignal()
    {
        if (!m_wasPending) {
            const timespec now = {};
            while (sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    NoBrokenPipeSignal(const NoBrokenPipeSignal &) = delete;
    NoBrokenPipeSignal &operator=(const NoBrokenPipeSignal &) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_before;
    bool m_wasPending;
};

// Reaps a process that was killed, on a thread of its own: a process that
// held a gigabyte takes a moment to give it back.
void reapLater(int pidfd)
{
    std::thread([pidfd] {
        siginfo_t info = {};
        while (waitid(P_PIDFD, id_t(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
        }
        ::close(pidfd);
    }).detach();
}

} // namespace

std::vector<QByteArray> WorkerProcess::Environment()
{
    std::vector<QByteArray> environment;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        const QByteArray name = variable.left(variable.indexOf('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY"
            || name == "DBUS_SESSION_BUS_ADDRESS")
            continue;
        environment.push_back(variable);
    }
    return environment;
}

WorkerProcess::Spawned WorkerProcess::Spawn(const QString &program, const std::vector<QByteArray> &environment,
                                            int pixelsFd)
{
    Pipe input, output, errors;
    if (!makePipe(input) || !makePipe(output) || !makePipe(errors))
        cannot(program, "pipe", errno);
    int pixels = fcntl(pixelsFd, F_DUPFD_CLOEXEC, AboveChildDescriptors);
    if (pixels < 0)
        cannot(program, "dup", errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto another number clears close-on-exec there; every source lies
    // above 0–3, so none is overwritten before it is copied.
    posix_spawn_file_actions_adddup2(&actions, input.read, ChildInput);
    posix_spawn_file_actions_adddup2(&actions, output.write, ChildOutput);
    posix_spawn_file_actions_adddup2(&actions, errors.write, ChildErrors);
    posix_spawn_file_actions_adddup2(&actions, pixels, ChildPixels);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever this process blocks or ignores (the engine does its share) is
    // not the worker's business.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = program.toLocal8Bit();
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    std::vector<char *> envp;
    envp.reserve(environment.size() + 1);
    for (const QByteArray &variable : environment)
        envp.push_back(const_cast<char *>(variable.constData()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pixels);
    if (spawned != 0)
        cannot(program, "posix_spawn", spawned);
    // The child is ours to reap, so its number cannot go to another process
    // before this.
    Spawned result;
    result.pid = pid;
    result.pidfd = pidfd_open(pid, 0);
    if (result.pidfd < 0) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        cannot(program, "pidfd_open", error);
    }
    std::swap(result.input, input.write);
    std::swap(result.output, output.read);
    std::swap(result.errors, errors.read);
    return result;
}

namespace {

// The thread that spawns the workers for SpawnLater. It is never ended: a
// worker's PR_SET_PDEATHSIG follows the thread that started it.
class Spawner
{
public:
    static Spawner &Get()
    {
        static Spawner *spawner = new Spawner;
        return *spawner;
    }

    void Post(std::function<void()> task)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

private:
    Spawner()
    {
        std::thread([this] {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [this] { return !m_tasks.empty(); });
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                }
                task();
            }
        }).detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
};

} // namespace

void WorkerProcess::SpawnLater(const QString &program, std::vector<QByteArray> environment, int pixelsFd,
                               QObject *parent, std::shared_ptr<const bool> alive, Started started)
{
    // Its own copy of the pixels' descriptor, whatever becomes of the caller's.
    const int pixels = fcntl(pixelsFd, F_DUPFD_CLOEXEC, AboveChildDescriptors);
    // Answers come back through an object of this thread that lives as long
    // as the program; parent is looked at here alone, while alive says so.
    static QObject *const relay = new QObject;
    Spawner::Get().Post([program, environment = std::move(environment), pixels, parent, alive = std::move(alive),
                         started = std::move(started)]() mutable {
        Spawned spawned;
        QString failure;
        try {
            if (pixels < 0)
                cannot(program, "dup", EBADF);
            spawned = Spawn(program, environment, pixels);
        } catch (const Error &error) {
            failure = error.message();
        }
        if (pixels >= 0)
            ::close(pixels);
        QMetaObject::invokeMethod(
            relay,
            [spawned, failure, parent, alive = std::move(alive), started = std::move(started)] {
                if (failure.isEmpty() && !*alive) {
                    // Nobody waits for it any more: killed and reaped.
                    delete new WorkerProcess(spawned);
                    return;
                }
                if (*alive)
                    started(failure.isEmpty() ? new WorkerProcess(spawned, parent) : nullptr, failure);
            },
            Qt::QueuedConnection);
    });
}

WorkerProcess::WorkerProcess(const QString &program, const std::vector<QByteArray> &environment, int pixelsFd,
                             QObject *parent)
    : WorkerProcess(Spawn(program, environment, pixelsFd), parent)
{
}

WorkerProcess::WorkerProcess(Spawned spawned, QObject *parent)
    : QObject(parent)
    , m_pid(spawned.pid)
    , m_pidfd(spawned.pidfd)
    , m_input(spawned.input)
    , m_output(spawned.output)
    , m_errors(spawned.errors)
{
    for (const int fd : {m_input, m_output, m_errors})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    m_outputNotifier = new QSocketNotifier(qintptr(m_output), QSocketNotifier::Read, this);
    connect(m_outputNotifier, &QSocketNotifier::activated, this, [this] { readable(m_output, true); });
    m_errorNotifier = new QSocketNotifier(qintptr(m_errors), QSocketNotifier::Read, this);
    connect(m_errorNotifier, &QSocketNotifier::activated, this, [this] { readable(m_errors, false); });
    m_inputNotifier = new QSocketNotifier(qintptr(m_input), QSocketNotifier::Write, this);
    m_inputNotifier->setEnabled(false);
    connect(m_inputNotifier, &QSocketNotifier::activated, this, &WorkerProcess::writable);
    m_exitNotifier = new QSocketNotifier(qintptr(m_pidfd), QSocketNotifier::Read, this);
    connect(m_exitNotifier, &QSocketNotifier::activated, this, &WorkerProcess::exited);
}

WorkerProcess::~WorkerProcess()
{
    if (!m_reaped && m_pidfd >= 0) {
        Kill();
        siginfo_t info = {};
        if (waitid(P_PIDFD, id_t(m_pidfd), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0)
            ::close(m_pidfd);
        else
            reapLater(m_pidfd);
        m_pidfd = Closed;
    }
    closeAll();
    closeIf(m_pidfd);
}

void WorkerProcess::Write(const QByteArray &bytes)
{
    if (m_input < 0)
        return;
    m_pending += bytes;
    writable();
}

void WorkerProcess::writable()
{
    const NoBrokenPipeSignal quiet;
    while (!m_pending.isEmpty()) {
        const ssize_t put = ::write(m_input, m_pending.constData(), std::size_t(m_pending.size()));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN)
            break;
        if (put <= 0) {
            // The worker is gone; its end tells the rest.
            m_pending.clear();
            break;
        }
        m_pending.remove(0, put);
    }
    m_inputNotifier->setEnabled(!m_pending.isEmpty());
}

bool WorkerProcess::readable(int fd, bool output)
{
    QByteArray bytes;
    for (int blocks = 0; blocks < ReadBlocksAtOnce;) {
        const qsizetype had = bytes.size();
        bytes.resize(had + qsizetype(ReadBlock));
        const ssize_t got = ::read(fd, bytes.data() + had, ReadBlock);
        bytes.resize(had + std::max<qsizetype>(got, 0));
        if (got < 0 && errno == EINTR)
            continue;
        ++blocks;
        if (got <= 0) {
            // At its end the pipe stays readable: no more wake-ups for it.
            if (got == 0)
                (output ? m_outputNotifier : m_errorNotifier)->setEnabled(false);
            break;
        }
    }
    if (bytes.isEmpty() || m_abandoned)
        return false;
    if (output)
        emit Output(bytes);
    else
        emit Errors(bytes);
    return true;
}

void WorkerProcess::exited()
{
    m_exitNotifier->setEnabled(false);
    // Whatever it wrote before it went is read first.
    while (!m_abandoned && m_outputNotifier->isEnabled() && readable(m_output, true)) {
    }
    while (!m_abandoned && m_errorNotifier->isEnabled() && readable(m_errors, false)) {
    }
    siginfo_t info = {};
    while (waitid(P_PIDFD, id_t(m_pidfd), &info, WEXITED) != 0 && errno == EINTR) {
    }
    m_reaped = true;
    closeAll();
    if (m_abandoned)
        deleteLater();
    else
        emit Ended();
}

void WorkerProcess::Kill()
{
    if (!m_reaped && m_pidfd >= 0)
        pidfd_send_signal(m_pidfd, SIGKILL, nullptr, 0);
}

void WorkerProcess::Abandon()
{
    m_abandoned = true;
    Kill();
    m_pending.clear();
    if (m_reaped)
        deleteLater();
}

void WorkerProcess::closeAll()
{
    for (QSocketNotifier *notifier : {m_inputNotifier, m_outputNotifier, m_errorNotifier})
        if (notifier)
            notifier->setEnabled(false);
    closeIf(m_input);
    closeIf(m_output);
    closeIf(m_errors);
}

} // namespace platform

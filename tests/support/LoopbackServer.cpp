/*
 * Serves scripted HTTP/1.1 replies on the loopback interface from background threads. The
 * constructor binds and listens, then starts an acceptor thread that gives each accepted
 * connection a serve thread of its own. Serve reads each request head, skips any body, records the
 * request and plays back the route's Script, going on to the next request while the reply leaves
 * the connection usable. Every blocking wait also polls one eventfd, which the destructor writes
 * once so that all threads return; it then joins them. Routes, recorded requests and the answering
 * counters sit behind one mutex, and record notifies a condition variable that waitForRequests
 * sleeps on.
 */
#include "support/LoopbackServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// How long a closing connection waits for the peer's own close, so that the
// kernel sends FIN rather than RST over unread bytes.
constexpr int LingerMs = 2000;

// Returns the offset just past the blank line that ends a head, trying CR LF pairs first and then
// bare LF: "GET / HTTP/1.1\r\n\r\n" gives 14 + 4 = 18; -1 while the head is incomplete.
qsizetype headEnd(const QByteArray &buffer)
{
    if (const qsizetype at = buffer.indexOf("\r\n\r\n"); at >= 0)
        return at + 4;
    if (const qsizetype at = buffer.indexOf("\n\n"); at >= 0)
        return at + 2;
    return -1;
}

// Splits on LF, drops one trailing CR from each line and skips empty lines, so the blank
// terminator yields nothing.
QList<QByteArray> headLines(QByteArrayView head)
{
    QList<QByteArray> lines;
    for (QByteArray line : head.toByteArray().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// Whether a fixed reply leaves the connection usable: framed by Content-Length
// and not closed on purpose.
bool keepsAlive(const QByteArray &response)
{
    const qsizetype end = headEnd(response);
    bool framed = false;
    // With no blank line the whole response is treated as head.
    const QList<QByteArray> lines = headLines(QByteArrayView(response).first(end < 0 ? response.size() : end));
    for (const QByteArray &line : lines) {
        const QByteArray lower = line.toLower();
        if (lower.startsWith("content-length:"))
            framed = true;
        else if (lower.startsWith("connection:") && lower.contains("close"))
            return false;
    }
    // A close header wins at once; otherwise the reply keeps the connection only if some line
    // carried Content-Length.
    return framed;
}

} // namespace

QByteArray LoopbackServer::Request::header(QByteArrayView name) const
{
    for (const auto &[field, value] : headers)
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

LoopbackServer::Script &LoopbackServer::Script::send(QByteArray bytes)
{
    m_steps.append({std::move(bytes), 0});
    return *this;
}

LoopbackServer::Script &LoopbackServer::Script::pause(int ms)
{
    m_steps.append({QByteArray(), ms});
    return *this;
}

LoopbackServer::Script &LoopbackServer::Script::reset()
{
    m_end = End::Reset;
    return *this;
}

struct LoopbackServer::Impl
{
    struct Connection
    {
        std::thread thread;
        std::atomic<bool> done = false;
    };

    int listenFd = -1;
    int stopFd = -1; // an eventfd that turns readable, for good, on stopping
    quint16 port = 0;
    std::thread acceptor;
    std::list<Connection> connections; // touched by the acceptor only, then by the destructor

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    QHash<QByteArray, Script> routes;
    QList<Request> requests;
    int answering = 0;
    int mostAnswering = 0;

    enum class Ready { Yes, TimedOut, Stopping };
    Ready waitFor(int fd, short events, int timeoutMs) const;
    bool receive(int fd, QByteArray &buffer) const;
    bool sendAll(int fd, QByteArrayView bytes) const;
    bool sleep(int ms) const { return waitFor(-1, 0, ms) != Ready::Stopping; }

    void acceptLoop();
    void serve(int fd);
    Script route(const QByteArray &target) const;
    void record(Request request);
};

// The stop eventfd is always polled; the socket only when fd is not negative, which sleep uses to
// wait on stop alone.
LoopbackServer::Impl::Ready LoopbackServer::Impl::waitFor(int fd, short events, int timeoutMs) const
{
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
    for (;;) {
        const int n = ::poll(fds, fd < 0 ? 1 : 2, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return Ready::TimedOut;
        // The eventfd is never read, so once written it stays readable and every later wait
        // reports Stopping, even when the socket is ready too; a poll error counts as stopping.
        return (n < 0 || fds[0].revents) ? Ready::Stopping : Ready::Yes;
    }
}

// Appends one chunk of up to 16384 bytes per call; false when stopping, when the peer has closed
// (recv returns 0), or on an error other than EAGAIN or EINTR, which just wait again since sockets
// are non-blocking.
bool LoopbackServer::Impl::receive(int fd, QByteArray &buffer) const
{
    for (;;) {
        if (waitFor(fd, POLLIN, -1) != Ready::Yes)
            return false;
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer.append(chunk, n);
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
}

bool LoopbackServer::Impl::sendAll(int fd, QByteArrayView bytes) const
{
    while (!bytes.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE;
        // partial sends advance the view and loop.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes = bytes.sliced(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (waitFor(fd, POLLOUT, -1) != Ready::Yes)
                return false;
        } else {
            return false; // the client went away
        }
    }
    return true;
}

LoopbackServer::Script LoopbackServer::Impl::route(const QByteArray &target) const
{
    // The script is copied out under the lock, so setRoute may replace routes while connections
    // play them.
    std::lock_guard lock(mutex);
    auto it = routes.constFind(target);
    if (it == routes.cend())
        it = routes.constFind(target.left(target.indexOf('?')));
    if (it != routes.cend())
        return *it;
    Script notFound;
    notFound.send("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nNot Found"_ba);
    // The 404 reply carries Content-Length, so the connection stays usable after it.
    notFound.m_end = Script::End::KeepAliveIfFramed;
    return notFound;
}

void LoopbackServer::Impl::record(Request request)
{
    {
        std::lock_guard lock(mutex);
        requests.append(std::move(request));
        // answering counts requests whose replies are still being sent; serve lowers it once the
        // script has been played, and mostAnswering keeps the peak.
        mostAnswering = std::max(mostAnswering, ++answering);
    }
    // Notified after the lock is released, waking waitForRequests.
    arrived.notify_all();
}

void LoopbackServer::Impl::serve(int fd)
{
    // The buffer outlives each request, so bytes of a pipelined next request already received are
    // kept for the next pass.
    QByteArray buffer;
    bool open = true;
    Script::End end = Script::End::Close;
    while (open) {
        qsizetype at;
        // A stop or a peer that closes before the head is complete ends the connection without
        // recording anything.
        while ((at = headEnd(buffer)) < 0)
            if (!receive(fd, buffer)) {
                ::close(fd);
                return;
            }
        Request request;
        request.raw = buffer.left(at);
        buffer.remove(0, at);
        const QList<QByteArray> lines = headLines(request.raw);
        if (!lines.isEmpty()) {
            // The request line is split on spaces; missing words give empty method or target
            // rather than failing.
            const QList<QByteArray> words = lines.first().split(' ');
            request.method = words.value(0);
            request.target = words.value(1);
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon, or starting with one, are skipped.
            if (colon > 0)
                request.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
        }
        // Skip a request body; the replies never depend on it.
        const qsizetype bodySize = request.header("Content-Length").toLongLong();
        while (buffer.size() < bodySize && receive(fd, buffer)) {
        }
        // If receiving failed midway, only what arrived is dropped and the next head read then
        // fails and closes.
        buffer.remove(0, bodySize);
        const bool clientCloses = request.header("Connection").toLower().contains("close");
        // The reply is chosen before the request is recorded, so a waiter that sees the request
        // can still change routes for later ones.
        const Script reply = route(request.target);
        record(std::move(request));

        bool sent = true;
        for (const auto &[bytes, pauseMs] : reply.m_steps)
            if (!(sent = bytes.isEmpty() ? sleep(pauseMs) : sendAll(fd, bytes)))
                break;
        {
            // Lowered even when sending failed, so the count matches record's increment.
            std::lock_guard lock(mutex);
            --answering;
        }
        if (!sent) {
            ::close(fd);
            return;
        }
        end = reply.m_end;
        // Only a KeepAliveIfFramed script can keep the connection, and then only if the client did
        // not ask to close and the first step is framed.
        open = end == Script::End::KeepAliveIfFramed && !clientCloses && keepsAlive(reply.m_steps.first().first);
    }
    if (end == Script::End::Reset) {
        // SO_LINGER with a zero time makes close send RST and discard unsent data.
        const linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    } else {
        ::shutdown(fd, SHUT_WR);
        QDeadlineTimer deadline(LingerMs);
        char sink[4096];
        while (waitFor(fd, POLLIN, int(deadline.remainingTime())) == Ready::Yes && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    ::close(fd);
}

void LoopbackServer::Impl::acceptLoop()
{
    while (waitFor(listenFd, POLLIN, -1) == Ready::Yes) {
        // Accepted sockets are non-blocking, which receive and sendAll rely on, and not inherited
        // across exec.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            sleep(10); // out of descriptors, say: the backlog keeps the client waiting
            continue;
        }
        // Scripted pieces must leave as they are written.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Finished threads are joined and removed before a new one is added, so the list holds
        // only live or unreaped connections.
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        // A std::list keeps each element's address fixed while others are added or erased, which
        // the thread's captured reference to its own Connection needs.
        Connection &connection = connections.emplace_back();
        connection.thread = std::thread([this, fd, &connection] {
            serve(fd);
            connection.done = true;
        });
    }
}

LoopbackServer::LoopbackServer(quint16 port)
    : d(std::make_unique<Impl>())
{
    const auto fail = [this](const std::string &what) {
        // errno is saved before close can change it.
        const int error = errno;
        const std::string message = "LoopbackServer: " + what + ": " + std::strerror(error);
        if (d->listenFd >= 0)
            ::close(d->listenFd);
        if (d->stopFd >= 0)
            ::close(d->stopFd);
        throw std::runtime_error(message);
    };
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d->listenFd < 0)
        fail("socket");
    // A fixed port must be reusable while the last run's connections sit in TIME_WAIT.
    const int on = 1;
    ::setsockopt(d->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(d->listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail("bind to 127.0.0.1:" + std::to_string(port));
    if (::listen(d->listenFd, 64) != 0)
        fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(d->listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    d->port = ntohs(address.sin_port);
    d->stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (d->stopFd < 0)
        fail("eventfd");
    // Started last, once both descriptors exist, since acceptLoop polls them.
    d->acceptor = std::thread([this] { d->acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    const eventfd_t one = 1;
    ::eventfd_write(d->stopFd, one);
    // The acceptor is joined first so the connection list stops changing before it is walked;
    // descriptors are closed only after all threads that poll them have returned.
    d->acceptor.join();
    for (Impl::Connection &connection : d->connections)
        connection.thread.join();
    ::close(d->listenFd);
    ::close(d->stopFd);
}

quint16 LoopbackServer::port() const
{
    return d->port;
}

QString LoopbackServer::url(QStringView target) const
{
    return u"http://127.0.0.1:%1%2"_s.arg(QString::number(d->port), target);
}

void LoopbackServer::setRoute(const QByteArray &target, QByteArray rawResponse)
{
    Script script;
    script.send(std::move(rawResponse));
    script.m_end = Script::End::KeepAliveIfFramed;
    setRoute(target, std::move(script));
}

void LoopbackServer::setRoute(const QByteArray &target, Script script)
{
    std::lock_guard lock(d->mutex);
    d->routes.insert(target, std::move(script));
}

QByteArray LoopbackServer::ok(const QByteArray &body, const QByteArray &contentType, const QByteArray &extraHeaders)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: "_ba + contentType + "\r\nContent-Length: "_ba
        + QByteArray::number(body.size()) + "\r\n"_ba + extraHeaders + "\r\n"_ba + body;
}

QList<LoopbackServer::Request> LoopbackServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

QList<QByteArray> LoopbackServer::paths() const
{
    std::lock_guard lock(d->mutex);
    QList<QByteArray> targets;
    for (const Request &request : d->requests)
        targets.append(request.target);
    return targets;
}

int LoopbackServer::mostAnswering() const
{
    std::lock_guard lock(d->mutex);
    return d->mostAnswering;
}

void LoopbackServer::clear()
{
    std::lock_guard lock(d->mutex);
    d->requests.clear();
    // Reset to the replies still being sent rather than to zero, so those in flight keep counting
    // toward the next peak.
    d->mostAnswering = d->answering;
}

bool LoopbackServer::waitForRequests(qsizetype count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    std::unique_lock lock(d->mutex);
    while (d->requests.size() < count) {
        if (deadline.hasExpired())
            return false;
        if (QCoreApplication::instance()) {
            // The lock is released while events run, so server threads can record meanwhile.
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        }
        // The 10 ms wait lets the deadline and events be checked again even when no request
        // arrives to notify.
        d->arrived.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

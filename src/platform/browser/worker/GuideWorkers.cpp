#include "platform/browser/worker/GuideWorkers.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/Error.h"
#include "platform/browser/text/TextLayer.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/worker/WorkerProcess.h"

namespace platform {

namespace protocol = GuideProtocol;

namespace {

constexpr qint64 PixelBytes = protocol::PixelBytes;
// A landscape page at 2x on a large screen.
constexpr off_t KeptPixelBytes = 16 << 20;
// What a worker wrote last on stderr, to tell a lack of memory from a crash.
constexpr qsizetype ErrorTail = 4096;
// How a worker's lines about itself begin.
constexpr QByteArrayView NotePrefix = "kalu-guide-worker: ";
constexpr int NoDescriptor = -1;

} // namespace

struct GuideWorkers::Job
{
    Ticket ticket = 0;
    bool open = false; // else a rendering or a reading
    bool text = false; // a reading
    int readPages = 0; // with an opening
    quint64 document = 0;
    QByteArray bytes;
    QString fileName;
    std::shared_ptr<GuideDocument> guide;
    int page = 0;
    double pixelsPerPoint = 0;
    QRect part;
    QPointer<QObject> context;
    Opened opened;
    Drawn drawn;
    Read read;
    bool cancelled = false;
};

struct GuideWorkers::Worker
{
    WorkerProcess *process = nullptr;
    // Spawned on another thread, not yet taken over.
    bool starting = false;
    qint64 pid = 0;
    int pixelsFd = NoDescriptor;
    uchar *pixels = nullptr;
    std::unique_ptr<protocol::FrameReader> reader;
    // What it wrote last on stderr, and whether that said memory ran out.
    QByteArray errors;
    bool outOfMemory = false;
    // Documents open in it, the most recently used first.
    std::list<quint64> documents;
    std::shared_ptr<Job> job;
    quint32 call = 0;
    protocol::Kind asked = protocol::Kind::Open;
    QTimer *limit = nullptr;
    QElapsedTimer since;
    quint64 resident = 0;
};

GuideWorkers::GuideWorkers(QObject *parent)
    : QObject(parent)
{
    for (int i = 0; i < Count; ++i)
        m_workers.push_back(std::make_unique<Worker>());
}

GuideWorkers::~GuideWorkers()
{
    // Jobs hold documents, whose end would call back in here.
    m_ending = true;
    *m_alive = false;
    for (const std::shared_ptr<Job> &job : m_queue)
        job->cancelled = true;
    m_queue.clear();
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        if (worker->job)
            worker->job->cancelled = true;
        worker->job.reset();
        // Killed, and reaped without a wait; so are those already given up.
        delete worker->process;
        if (worker->pixels)
            munmap(worker->pixels, std::size_t(PixelBytes));
        if (worker->pixelsFd >= 0)
            ::close(worker->pixelsFd);
    }
}

QString GuideWorkers::DefaultProgram()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../libexec/kalu/kalu-guide-worker"));
}

std::vector<qint64> GuideWorkers::ProcessIds() const
{
    std::vector<qint64> pids;
    for (const std::unique_ptr<Worker> &worker : m_workers)
        if (worker->process)
            pids.push_back(worker->pid);
    return pids;
}

int GuideWorkers::Pending() const
{
    int pending = int(std::count_if(m_queue.begin(), m_queue.end(), [](const auto &job) { return !job->cancelled; }));
    for (const std::unique_ptr<Worker> &worker : m_workers)
        if (worker->job && !worker->job->cancelled)
            ++pending;
    return pending;
}

GuideWorkers::Ticket GuideWorkers::Open(QByteArray bytes, QString fileName, QObject *context, Opened done,
                                        int readPages)
{
    GuideDocument::CheckBody(bytes);
    auto job = std::make_shared<Job>();
    job->open = true;
    job->readPages = std::max(0, readPages);
    job->document = m_nextDocument++;
    job->bytes = std::move(bytes);
    job->fileName = std::move(fileName);
    job->context = context;
    job->opened = std::move(done);
    return enqueue(std::move(job));
}

GuideWorkers::Ticket GuideWorkers::Render(std::shared_ptr<GuideDocument> document, int page, double pixelsPerPoint,
                                          QRect part, QObject *context, Drawn done)
{
    auto job = std::make_shared<Job>();
    job->document = document->Id();
    job->guide = std::move(document);
    job->page = page;
    job->pixelsPerPoint = pixelsPerPoint;
    job->part = part;
    job->context = context;
    job->drawn = std::move(done);
    return enqueue(std::move(job));
}

GuideWorkers::Ticket GuideWorkers::Text(std::shared_ptr<GuideDocument> document, int page, QObject *context,
                                        Read done)
{
    auto job = std::make_shared<Job>();
    job->text = true;
    job->document = document->Id();
    job->page = page;
    job->context = context;
    job->read = std::move(done);
    if (std::shared_ptr<const PageText> known = document->Text(page)) {
        // Read before: answered all the same through the event loop.
        job->ticket = m_nextTicket++;
        finish(job, {}, {}, {}, std::move(known));
        return job->ticket;
    }
    job->guide = std::move(document);
    return enqueue(std::move(job));
}

GuideWorkers::Ticket GuideWorkers::enqueue(std::shared_ptr<Job> job)
{
    job->ticket = m_nextTicket++;
    const Ticket ticket = job->ticket;
    m_queue.push_back(std::move(job));
    dispatch();
    return ticket;
}

QImage GuideWorkers::RenderNow(const std::shared_ptr<GuideDocument> &document, int page, double pixelsPerPoint,
                               QRect part)
{
    QEventLoop loop;
    QImage result;
    QString failure;
    Render(document, page, pixelsPerPoint, part, &loop, [&](QImage image, QString why) {
        result = std::move(image);
        failure = std::move(why);
        loop.quit();
    });
    // Bounded by the workers' own time limits.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (result.isNull())
        throw Error(failure);
    return result;
}

void GuideWorkers::Cancel(Ticket ticket)
{
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if ((*it)->ticket == ticket) {
            (*it)->cancelled = true;
            m_queue.erase(it);
            return;
        }
    }
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        if (worker->job && worker->job->ticket == ticket) {
            worker->job->cancelled = true;
            // A long drawing nobody wants any more would hold the worker for
            // up to its whole limit: another one starts in a few ms.
            if (worker->since.elapsed() >= GiveUpObsoleteAfterMs)
                end(*worker, Ending::Replaced);
            return;
        }
    }
}

void GuideWorkers::Forget(quint64 document)
{
    if (m_ending)
        return;
    m_deaths.erase(document);
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        auto it = std::find(worker->documents.begin(), worker->documents.end(), document);
        if (it == worker->documents.end())
            continue;
        worker->documents.erase(it);
        if (worker->process)
            worker->process->Write(protocol::Frame(protocol::Kind::Close, 0, protocol::EncodeClose(document)));
    }
}

void GuideWorkers::dispatch()
{
    while (!m_queue.empty()) {
        if (m_queue.front()->cancelled) {
            m_queue.pop_front();
            continue;
        }
        const quint64 document = m_queue.front()->document;
        // An idle worker that holds the document, else any idle one.
        Worker *chosen = nullptr;
        for (const std::unique_ptr<Worker> &worker : m_workers) {
            if (!worker->process || worker->job)
                continue;
            if (std::find(worker->documents.begin(), worker->documents.end(), document) != worker->documents.end()) {
                chosen = worker.get();
                break;
            }
            if (!chosen)
                chosen = worker.get();
        }
        if (!chosen) {
            // Else a worker is started for it in a slot that has none, unless
            // one is on its way: the job waits for whichever is ready first.
            if (std::any_of(m_workers.begin(), m_workers.end(), [](const auto &w) { return w->starting; }))
                return;
            auto empty = std::find_if(m_workers.begin(), m_workers.end(), [](const auto &w) { return !w->process; });
            if (empty == m_workers.end() || start(**empty))
                return;
            finish(m_queue.front(), {}, {}, cannotStart());
            m_queue.pop_front();
            continue;
        }
        std::shared_ptr<Job> job = std::move(m_queue.front());
        m_queue.pop_front();
        assign(*chosen, std::move(job));
    }
}

QString GuideWorkers::cannotStart() const
{
    return QStringLiteral("番組表を描画するプロセスを起動できません (%1)").arg(m_program.isEmpty() ? DefaultProgram() : m_program);
}

bool GuideWorkers::start(Worker &worker)
{
    const int fd = memfd_create("kalu-guide-pixels", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void *pixels = MAP_FAILED;
    if (ftruncate(fd, PixelBytes) == 0)
        pixels = mmap(nullptr, std::size_t(PixelBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        ::close(fd);
        return false;
    }

    std::vector<QByteArray> environment = WorkerProcess::Environment();
#ifdef KALU_SANITIZE
    // The sanitizers reserve terabytes of address space: their own limit on
    // the resident size stands in for the address-space limit, which the
    // worker leaves unset in this build.
    const QByteArray limit = ":hard_rss_limit_mb=" + QByteArray::number(AddressSpace >> 20);
    auto asan = std::find_if(environment.begin(), environment.end(),
                             [](const QByteArray &variable) { return variable.startsWith("ASAN_OPTIONS="); });
    if (asan == environment.end())
        environment.push_back("ASAN_OPTIONS=" + limit);
    else
        *asan += limit;
#endif
    const bool first = std::none_of(m_workers.begin(), m_workers.end(),
                                    [](const auto &w) { return w->process || w->starting; });
    worker.starting = true;
    worker.pixelsFd = fd;
    worker.pixels = static_cast<uchar *>(pixels);
    Worker *w = &worker;
    WorkerProcess::SpawnLater(m_program.isEmpty() ? DefaultProgram() : m_program, std::move(environment), fd, this,
                              m_alive, [this, w](WorkerProcess *process, const QString &) { started(*w, process); });
    if (first) {
        // The others start once the first guide is in, not in the middle of
        // a later burst of work.
        QTimer::singleShot(StartOthersAfterMs, this, [this] {
            for (const std::unique_ptr<Worker> &worker : m_workers)
                if (!worker->process && !worker->starting && !m_ending)
                    start(*worker);
        });
    }
    return true;
}

void GuideWorkers::started(Worker &worker, WorkerProcess *process)
{
    worker.starting = false;
    if (!process) {
        munmap(worker.pixels, std::size_t(PixelBytes));
        ::close(worker.pixelsFd);
        worker.pixels = nullptr;
        worker.pixelsFd = NoDescriptor;
        // With no worker to wait for, what waits is told.
        if (std::none_of(m_workers.begin(), m_workers.end(), [](const auto &w) { return w->process || w->starting; })) {
            for (const std::shared_ptr<Job> &job : m_queue)
                finish(job, {}, {}, cannotStart());
            m_queue.clear();
        }
        return;
    }
    Worker *w = &worker;
    connect(process, &WorkerProcess::Output, this, [this, w](const QByteArray &bytes) { received(*w, bytes); });
    connect(process, &WorkerProcess::Errors, this, [this, w](const QByteArray &bytes) { heard(*w, bytes); });
    connect(process, &WorkerProcess::Ended, this, [this, w] { end(*w, Ending::Died); });
    worker.process = process;
    worker.pid = process->Pid();
    worker.reader = std::make_unique<protocol::FrameReader>(protocol::MostAnswer);
    worker.errors.clear();
    worker.outOfMemory = false;
    worker.documents.clear();
    worker.resident = 0;
    if (!worker.limit) {
        worker.limit = new QTimer(this);
        worker.limit->setSingleShot(true);
        // A limit is the limit, not 5 % earlier as a coarse timer may be.
        worker.limit->setTimerType(Qt::PreciseTimer);
        connect(worker.limit, &QTimer::timeout, this, [this, w] { end(*w, Ending::Timeout); });
    }
    dispatch();
}

void GuideWorkers::send(Worker &worker, int kind, const QByteArray &payload, int limitMs)
{
    worker.call = m_nextCall++;
    worker.asked = protocol::Kind(kind);
    worker.process->Write(protocol::Frame(worker.asked, worker.call, payload));
    worker.since.start();
    worker.limit->start(limitMs);
}

void GuideWorkers::assign(Worker &worker, std::shared_ptr<Job> job)
{
    worker.job = job;
    if (job->open) {
        send(worker, int(protocol::Kind::Open),
             protocol::Encode(protocol::OpenRequest{job->document, job->bytes, job->readPages}), m_openLimitMs);
        return;
    }
    auto held = std::find(worker.documents.begin(), worker.documents.end(), job->document);
    if (held == worker.documents.end()) {
        // Opened first in this worker; the drawing follows its answer.
        send(worker, int(protocol::Kind::Open),
             protocol::Encode(protocol::OpenRequest{job->document, job->guide->Bytes()}), m_openLimitMs);
        return;
    }
    worker.documents.splice(worker.documents.begin(), worker.documents, held);
    request(worker, *job);
}

void GuideWorkers::request(Worker &worker, const Job &job)
{
    if (job.text)
        send(worker, int(protocol::Kind::Text), protocol::Encode(protocol::TextRequest{job.document, job.page}),
             m_drawLimitMs);
    else
        send(worker, int(protocol::Kind::Render),
             protocol::Encode(protocol::RenderRequest{job.document, job.page, job.pixelsPerPoint, job.part}),
             m_drawLimitMs);
}

void GuideWorkers::received(Worker &worker, const QByteArray &bytes)
{
    WorkerProcess *process = worker.process;
    worker.reader->Feed(bytes);
    try {
        protocol::Header header{};
        QByteArray payload;
        while (worker.process == process && worker.reader->Next(header, payload)) {
            if (!worker.job || header.call != worker.call)
                throw Error(QStringLiteral("文書プロセスが頼んでいない応答を返しました"));
            answered(worker, int(header.kind), payload);
        }
    } catch (const Error &) {
        if (worker.process == process)
            end(worker, Ending::Garbage);
    }
}

void GuideWorkers::answered(Worker &worker, int kind, const QByteArray &payload)
{
    worker.limit->stop();
    std::shared_ptr<Job> job = worker.job;
    if (protocol::Kind(kind) == protocol::Kind::Failed) {
        const protocol::Failed failed = protocol::DecodeFailed(payload);
        worker.resident = failed.residentBytes;
        worker.job.reset();
        switch (failed.failure) {
        case protocol::Failure::Memory:
            finish(job, {}, {}, TooLarge);
            break;
        case protocol::Failure::Unconfined:
            finish(job, {}, {}, Unconfined);
            break;
        case protocol::Failure::Document:
            finish(job, {}, {}, failed.message);
            break;
        }
    } else if (worker.asked == protocol::Kind::Open) {
        if (protocol::Kind(kind) != protocol::Kind::Opened)
            throw Error(QStringLiteral("文書プロセスの応答が要求と合いません"));
        protocol::Opened opened = protocol::DecodeOpened(payload);
        worker.resident = opened.residentBytes;
        worker.documents.push_front(job->document);
        while (worker.documents.size() > std::size_t(protocol::KeptPerWorker)) {
            worker.process->Write(
                protocol::Frame(protocol::Kind::Close, 0, protocol::EncodeClose(worker.documents.back())));
            worker.documents.pop_back();
        }
        if (job->open) {
            worker.job.reset();
            if (!job->cancelled) {
                auto document = std::make_shared<GuideDocument>(this, job->document, std::move(job->bytes),
                                                                std::move(job->fileName), std::move(opened.sizes));
                for (std::size_t page = 0; page < opened.texts.size(); ++page)
                    document->SetText(int(page), std::make_shared<const PageText>(std::move(opened.texts[page])));
                finish(job, std::move(document), {}, {});
            }
        } else if (job->cancelled) {
            worker.job.reset();
        } else {
            request(worker, *job);
            return;
        }
    } else if (worker.asked == protocol::Kind::Text) {
        if (protocol::Kind(kind) != protocol::Kind::Texted)
            throw Error(QStringLiteral("文書プロセスの応答が要求と合いません"));
        protocol::Texted texted = protocol::DecodeTexted(payload, job->guide->PageCount());
        worker.resident = texted.residentBytes;
        worker.job.reset();
        auto text = std::make_shared<const PageText>(std::move(texted.text));
        job->guide->SetText(job->page, text);
        if (!job->cancelled)
            finish(job, {}, {}, {}, std::move(text));
    } else {
        if (protocol::Kind(kind) != protocol::Kind::Rendered)
            throw Error(QStringLiteral("文書プロセスの応答が要求と合いません"));
        const protocol::Rendered rendered = protocol::DecodeRendered(payload, PixelBytes);
        worker.resident = rendered.residentBytes;
        // Exactly the part asked for, as the program itself clips it.
        const QRect page(QPoint(0, 0), GuideDocument::PixelSize(job->guide->PageSize(std::clamp(job->page, 0, job->guide->PageCount() - 1)), job->pixelsPerPoint));
        if (rendered.size != (job->part & page).size())
            throw Error(QStringLiteral("文書プロセスの描いた大きさが違います"));
        QImage image;
        if (!job->cancelled) {
            image = QImage(rendered.size, rendered.format);
            if (image.isNull())
                throw Error(QStringLiteral("描いた番組表を受け取れません"));
            const qsizetype row = rendered.bytesPerLine;
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(image.scanLine(y), worker.pixels + row * y, std::size_t(row));
        }
        // What a large drawing touched goes back to the system; the room an
        // ordinary page takes stays, so that the next one finds it mapped.
        const off_t used = off_t(rendered.bytesPerLine) * rendered.size.height();
        if (used > KeptPixelBytes)
            fallocate(worker.pixelsFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, KeptPixelBytes,
                      used - KeptPixelBytes);
        worker.job.reset();
        if (!job->cancelled)
            finish(job, {}, std::move(image), {});
    }
    if (worker.resident > quint64(ReplaceAbove))
        end(worker, Ending::Replaced);
    else
        QMetaObject::invokeMethod(this, &GuideWorkers::dispatch, Qt::QueuedConnection);
}

void GuideWorkers::heard(Worker &worker, const QByteArray &errors)
{
    // What a worker says of itself (that it runs less confined than it
    // should) goes on to the program's own stderr, once.
    for (const QByteArray &line : errors.split('\n')) {
        if (line.startsWith(NotePrefix) && m_notes.insert(line).second) {
            std::fprintf(stderr, "%s\n", line.constData());
            std::fflush(stderr);
        }
    }
    // Poppler's allocator and the C++ run-time say so before they abort; so
    // do the sanitizers, whose limit stands in for the address-space limit
    // there, and which go on with pages of other detail. The words are looked
    // for as they arrive, across the seams of what arrives.
    const QByteArray seen = QByteArray(worker.errors.right(64)) + errors;
    for (const char *sign : {"Out of memory", "bad_alloc", "out of memory", "rss limit exhausted",
                             "allocation-size-too-big", "requested allocation size"})
        if (seen.contains(sign))
            worker.outOfMemory = true;
    worker.errors += errors;
    if (worker.errors.size() > ErrorTail)
        worker.errors = worker.errors.right(ErrorTail);
}

void GuideWorkers::end(Worker &worker, Ending ending)
{
    WorkerProcess *process = worker.process;
    if (!process)
        return;
    const qint64 pid = worker.pid;
    worker.limit->stop();
    process->disconnect(this);
    // Killed if it still runs, and reaped when it is gone: a process that
    // held a gigabyte takes a moment to give it back, and the window does not
    // wait for that.
    process->Abandon();
    const bool outOfMemory = worker.outOfMemory;
    munmap(worker.pixels, std::size_t(PixelBytes));
    ::close(worker.pixelsFd);
    worker.process = nullptr;
    worker.pid = 0;
    worker.pixels = nullptr;
    worker.pixelsFd = NoDescriptor;
    worker.reader.reset();
    worker.documents.clear();
    worker.resident = 0;
    std::shared_ptr<Job> job = std::move(worker.job);
    emit WorkerEnded(pid);

    if (job && !job->cancelled) {
        const bool opening = worker.asked == protocol::Kind::Open;
        switch (ending) {
        case Ending::Timeout:
            finish(job, {}, {}, opening ? TooSlowToOpen : job->text ? TooSlowToRead : TooSlow);
            break;
        case Ending::Died:
        case Ending::Garbage:
            if (outOfMemory)
                finish(job, {}, {}, TooLarge);
            else if (++m_deaths[job->document] <= 1)
                m_queue.push_front(job); // once more, in a new worker
            else
                finish(job, {}, {}, Died);
            break;
        case Ending::Replaced:
            m_queue.push_front(job);
            break;
        }
    }
    QMetaObject::invokeMethod(this, &GuideWorkers::dispatch, Qt::QueuedConnection);
}

void GuideWorkers::finish(const std::shared_ptr<Job> &job, std::shared_ptr<GuideDocument> document, QImage image,
                          QString failure, std::shared_ptr<const PageText> text)
{
    // Never inside the call that asked, and not at all once nobody waits.
    QMetaObject::invokeMethod(
        this,
        [job, document = std::move(document), image = std::move(image), failure = std::move(failure),
         text = std::move(text)]() mutable {
            if (job->cancelled || !job->context)
                return;
            job->cancelled = true;
            if (job->open)
                job->opened(std::move(document), std::move(failure));
            else if (job->text)
                job->read(std::move(text), std::move(failure));
            else
                job->drawn(std::move(image), std::move(failure));
        },
        Qt::QueuedConnection);
}

} // namespace platform

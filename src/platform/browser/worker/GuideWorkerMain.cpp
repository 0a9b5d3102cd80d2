/*
 * Runs one document worker process from start to end. Run first sets its limits and enters the
 * sandbox. It then maps the shared pixel memory on descriptor 3, opens /proc/self/statm before
 * Landlock closes off files, and reports on stderr any confinement it lacks. After that it reads
 * request frames from stdin until the input ends. Worker::Answer turns each request into one
 * answer frame: it keeps parsed documents in a most-recently-used list, copies drawings into the
 * shared memory, and adds the process's resident size to every answer. Errors and lack of memory
 * become Failed frames rather than ending the process.
 */
#include "platform/browser/worker/GuideWorkerMain.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Error.h"
#include "platform/browser/worker/Landlock.h"
#include "platform/browser/worker/PopplerGuide.h"
#include "platform/browser/worker/Sandbox.h"

namespace platform::GuideWorker {

namespace protocol = GuideProtocol;

namespace {

// The message sent with Failure::Unconfined when the system-call filter could not be set.
const QString Unconfined = QStringLiteral("番組表を安全に開けないため表示できません");

// What the worker says about itself on stderr: the program passes these lines
// on, once each.
void note(const char *text)
{
    // The prefix is how GuideWorkers::heard picks these lines out and passes each one on only
    // once; the flush gets the line out even though the worker ends with _exit.
    std::fprintf(stderr, "kalu-guide-worker: %s\n", text);
    std::fflush(stderr);
}

// Before a byte of input: a document from the net gets a gigabyte of address
// space, leaves no core file and does not outlive the program.
void limit()
{
#ifndef KALU_SANITIZE
    // Soft and hard limits are set alike, so the worker cannot raise the limit again; under
    // RLIMIT_AS an allocation over the limit fails, and Answer reports that as Failure::Memory.
    const rlimit space{rlim_t(protocol::AddressSpace), rlim_t(protocol::AddressSpace)};
    setrlimit(RLIMIT_AS, &space);
#endif
    const rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
    // The kernel kills the worker when its parent goes away.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// One parsed document under the program's id for it; m_held keeps these in order of use, the most
// recent first.
struct Held
{
    quint64 id;
    std::unique_ptr<PopplerGuide> guide;
};

class Worker
{
public:
    Worker(uchar *pixels, qint64 pixelBytes, int statm, bool confined, const Options &options)
        : m_pixels(pixels)
        , m_pixelBytes(pixelBytes)
        , m_statm(statm)
        , m_confined(confined)
        , m_options(options)
    {
    }

    // The frame to answer with; empty for a request that has none.
    QByteArray Answer(const protocol::Header &header, const QByteArray &payload)
    {
        // Stored first so that every answer, including one for a payload that fails to decode,
        // carries this request's call number; the program drops answers whose call differs.
        m_call = header.call;
        try {
            switch (header.kind) {
            case protocol::Kind::Open:
            case protocol::Kind::Render:
            case protocol::Kind::Text:
                // Checked before decoding: an unconfined worker refuses anything that would parse
                // the document, while Close is still honoured.
                if (!m_confined)
                    return failed(protocol::Failure::Unconfined, Unconfined);
                break;
            default:
                break;
            }
            switch (header.kind) {
            case protocol::Kind::Open:
                return open(protocol::DecodeOpen(payload));
            case protocol::Kind::Render:
                return render(protocol::DecodeRender(payload));
            case protocol::Kind::Text:
                return text(protocol::DecodeText(payload));
            case protocol::Kind::Close:
                close(protocol::DecodeClose(payload));
                return {};
            default:
                if (m_options.extra)
                    return m_options.extra(header, payload);
                return failed(protocol::Failure::Document, QStringLiteral("番組表の処理で不明な要求を受けました"));
            }
        } catch (const Error &error) {
            // A malformed payload, a document not held, or a broken document all end up here as a
            // Document failure, and the worker goes on.
            return failed(protocol::Failure::Document, error.message());
        } catch (const std::bad_alloc &) {
            // Whatever was being built is gone; what is held stays usable.
            return failed(protocol::Failure::Memory, QStringLiteral("メモリが足りません"));
        }
    }

private:
    QByteArray open(protocol::OpenRequest request)
    {
        // Closing the id first means reopening it replaces the old entry instead of holding two.
        // If PopplerGuide::Open throws, the old entry is already gone.
        close(request.document);
        std::unique_ptr<PopplerGuide> guide = PopplerGuide::Open(std::move(request.bytes));
        if (guide->PageCount() > protocol::MostPages)
            throw Error(QStringLiteral("番組表を開けません: ページが多すぎます (%1 ページ)").arg(guide->PageCount()));
        protocol::Opened answer;
        answer.sizes.reserve(std::size_t(guide->PageCount()));
        for (int page = 0; page < guide->PageCount(); ++page)
            answer.sizes.push_back(guide->PageSize(page));
        for (int page = 0; page < std::min(request.readPages, guide->PageCount()); ++page)
            answer.texts.push_back(guide->Text(page));
        // With 8 documents held, opening a ninth drops the least recently used one at the back.
        if (m_held.size() >= std::size_t(protocol::HeldPerWorker))
            m_held.pop_back();
        m_held.push_front({request.document, std::move(guide)});
        answer.residentBytes = residentBytes();
        QByteArray encoded = protocol::Encode(answer);
        // Texts beyond what one answer may carry are asked for page by page.
        while (encoded.size() > protocol::MostAnswer && !answer.texts.empty()) {
            answer.texts.resize(answer.texts.size() / 2);
            encoded = protocol::Encode(answer);
        }
        return protocol::Frame(protocol::Kind::Opened, m_call, encoded);
    }

    const PopplerGuide &held(quint64 document)
    {
        auto found = std::find_if(m_held.begin(), m_held.end(), [&](const Held &h) { return h.id == document; });
        if (found == m_held.end())
            throw Error(QStringLiteral("番組表がまだ開かれていません"));
        // splice moves the entry to the front without copying, so the list stays in order of use;
        // a document not held throws, and the program gets a Document failure.
        m_held.splice(m_held.begin(), m_held, found);
        return *m_held.front().guide;
    }

    QByteArray text(const protocol::TextRequest &request)
    {
        protocol::Texted answer;
        answer.text = held(request.document).Text(request.page);
        answer.residentBytes = residentBytes();
        return protocol::Frame(protocol::Kind::Texted, m_call, protocol::Encode(answer));
    }

    QByteArray render(const protocol::RenderRequest &request)
    {
        QImage image = held(request.document).Render(request.page, request.pixelsPerPoint, request.part);
        // Any format other than the three agreed on is converted to Format_RGB32.
        if (!protocol::IsPixelFormat(image.format()))
            image = image.convertToFormat(protocol::PixelFormats[0]);
        // Rows go into shared memory back to back at 4 bytes a pixel, and bytesPerLine reports
        // that packed width. m_pixelBytes is the mapped size from fstat, so a drawing larger than
        // the mapping is refused before any copy.
        const qint64 row = qint64(image.width()) * protocol::BytesPerPixel;
        if (row * image.height() > m_pixelBytes)
            throw Error(QStringLiteral("番組表の描く範囲が大きすぎます"));
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(m_pixels + row * y, image.constScanLine(y), std::size_t(row));
        protocol::Rendered answer;
        answer.size = image.size();
        answer.bytesPerLine = qint32(row);
        answer.format = image.format();
        // The drawing is let go before the resident size is read, so that size is taken with its
        // buffer released.
        image = QImage();
        answer.residentBytes = residentBytes();
        return protocol::Frame(protocol::Kind::Rendered, m_call, protocol::Encode(answer));
    }

    void close(quint64 document)
    {
        // An id not held is simply ignored; Close has no answer.
        m_held.remove_if([&](const Held &h) { return h.id == document; });
    }

    QByteArray failed(protocol::Failure failure, const QString &message)
    {
        protocol::Failed answer;
        answer.failure = failure;
        // Cut to MostMessage UTF-16 units, the bound the protocol sets for a failure's message.
        answer.message = message.left(protocol::MostMessage);
        answer.residentBytes = residentBytes();
        return protocol::Frame(protocol::Kind::Failed, m_call, protocol::Encode(answer));
    }

    // Read through the descriptor opened before the files were closed off.
    quint64 residentBytes() const
    {
        // The zeroed buffer, read to at most 63 bytes, is always null-terminated. The second field
        // of statm counts resident pages: "9000 678 ..." gives 678 × 4096 = 2,777,088 bytes on 4
        // KiB pages. A missing descriptor or unreadable text gives 0.
        char text[64] = {};
        if (m_statm < 0)
            return 0;
        // pread at offset 0 rereads the current figures on each call without seeking.
        const ssize_t got = pread(m_statm, text, sizeof text - 1, 0);
        unsigned long long size = 0, resident = 0;
        if (got <= 0 || std::sscanf(text, "%llu %llu", &size, &resident) != 2)
            return 0;
        return quint64(resident) * quint64(sysconf(_SC_PAGESIZE));
    }

    uchar *m_pixels;
    qint64 m_pixelBytes;
    int m_statm;
    bool m_confined;
    const Options &m_options;
    std::list<Held> m_held;
    quint32 m_call = 0;
};

} // namespace

void Run(const Options &options)
{
    limit();
    const Sandbox::Confinement confinement = Sandbox::Enter();

    struct stat shared = {};
    // The program hands the shared memory over as descriptor 3; without it, the worker has nowhere
    // to put pixels.
    if (fstat(protocol::PixelsDescriptor, &shared) != 0 || shared.st_size <= 0) {
        note("started without its shared pixels; it is run by kalu alone");
        _exit(2);
    }
    void *pixels = mmap(nullptr, std::size_t(shared.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                        protocol::PixelsDescriptor, 0);
    if (pixels == MAP_FAILED) {
        note("cannot map its shared pixels");
        _exit(2);
    }
    // What it needs of /proc and of fontconfig's configuration is opened now:
    // after this it reads only what drawing needs.
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    PopplerGuide::Prepare();
    const Landlock::Result files = Landlock::ReadOnlyBeneath(Sandbox::DrawingPaths());

    if (!confinement.filtered)
        note("the system-call filter could not be set: it opens no document");
    if (!confinement.ownNetwork)
        note("no network namespace of its own: sockets are refused by the system-call filter alone");
    if (files == Landlock::Result::Unsupported)
        note("the kernel has no Landlock: files are not closed off beyond the system-call filter");
    else if (files == Landlock::Result::Failed)
        note("Landlock refused the rules: files are not closed off beyond the system-call filter");

    // confinement.filtered alone decides whether documents are opened; a missing network namespace
    // or Landlock only produces a note.
    Worker worker(static_cast<uchar *>(pixels), shared.st_size, statm, confinement.filtered, options);
    protocol::Header header{};
    QByteArray payload;
    // Ends at end of input or on a request over MostRequest; a failed write means the program is
    // gone.
    while (protocol::ReadFrame(STDIN_FILENO, protocol::MostRequest, header, payload)) {
        const QByteArray answer = worker.Answer(header, payload);
        if (!answer.isEmpty() && !protocol::WriteAll(STDOUT_FILENO, answer))
            break;
    }
    // At the end of its input the program is done with it. Nothing of the
    // process needs tidying, and a sanitizer's exit checks would trace it.
    std::fflush(stderr);
    // _exit skips destructors and atexit handlers.
    _exit(0);
}

} // namespace platform::GuideWorker

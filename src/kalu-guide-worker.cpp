// The document worker: opens and draws guides with Poppler for the program,
// in a process of its own, so that a document that takes too long or too much
// memory costs this process and never the window. The program starts it with
// the shared pixels on descriptor 3 and its limits already set, and talks to
// it over stdin and stdout (platform/browser/GuideProtocol.h).

#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Error.h"
#include "platform/browser/worker/GuideProtocol.h"
#include "platform/browser/worker/PopplerGuide.h"
#include "platform/browser/worker/Sandbox.h"

namespace protocol = platform::GuideProtocol;
using platform::PopplerGuide;

namespace {

// Documents held at once; the program asks again for one that went.
constexpr std::size_t MostDocuments = 8;

bool readAll(int fd, char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    std::size_t size = std::size_t(bytes.size());
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

quint64 residentBytes()
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? quint64(resident) * quint64(sysconf(_SC_PAGESIZE)) : 0;
}

struct Held
{
    quint64 id;
    std::unique_ptr<PopplerGuide> guide;
};

class Worker
{
public:
    Worker(uchar *pixels, qint64 pixelBytes)
        : m_pixels(pixels)
        , m_pixelBytes(pixelBytes)
    {
    }

    // The frame to answer with; empty for a request that has none.
    QByteArray Answer(protocol::Kind kind, quint32 call, const QByteArray &payload)
    {
        m_call = call;
        try {
            switch (kind) {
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
                return failed(protocol::Failure::Document, QStringLiteral("番組表の処理で不明な要求を受けました"));
            }
        } catch (const platform::Error &error) {
            return failed(protocol::Failure::Document, error.message());
        } catch (const std::bad_alloc &) {
            // Whatever was being built is gone; what is held stays usable.
            return failed(protocol::Failure::Memory, QStringLiteral("メモリが足りません"));
        }
    }

private:
    QByteArray open(protocol::OpenRequest request)
    {
        close(request.document);
        std::unique_ptr<PopplerGuide> guide = PopplerGuide::Open(std::move(request.bytes));
        if (guide->PageCount() > protocol::MostPages)
            throw platform::Error(QStringLiteral("番組表を開けません: ページが多すぎます (%1 ページ)").arg(guide->PageCount()));
        protocol::Opened answer;
        answer.sizes.reserve(std::size_t(guide->PageCount()));
        for (int page = 0; page < guide->PageCount(); ++page)
            answer.sizes.push_back(guide->PageSize(page));
        for (int page = 0; page < std::min(request.readPages, guide->PageCount()); ++page)
            answer.texts.push_back(guide->Text(page));
        if (m_held.size() >= MostDocuments)
            m_held.pop_back();
        m_held.push_front({request.document, std::move(guide)});
        answer.residentBytes = residentBytes();
        return protocol::Frame(protocol::Kind::Opened, m_call, protocol::Encode(answer));
    }

    const PopplerGuide &held(quint64 document)
    {
        auto found = std::find_if(m_held.begin(), m_held.end(), [&](const Held &h) { return h.id == document; });
        if (found == m_held.end())
            throw platform::Error(QStringLiteral("番組表がまだ開かれていません"));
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
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32
            && image.format() != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(QImage::Format_RGB32);
        const qint64 row = qint64(image.width()) * 4;
        if (row * image.height() > m_pixelBytes)
            throw platform::Error(QStringLiteral("番組表の描く範囲が大きすぎます"));
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(m_pixels + row * y, image.constScanLine(y), std::size_t(row));
        protocol::Rendered answer;
        answer.size = image.size();
        answer.bytesPerLine = qint32(row);
        answer.format = image.format();
        image = QImage();
        answer.residentBytes = residentBytes();
        return protocol::Frame(protocol::Kind::Rendered, m_call, protocol::Encode(answer));
    }

    void close(quint64 document)
    {
        m_held.remove_if([&](const Held &h) { return h.id == document; });
    }

    QByteArray failed(protocol::Failure failure, const QString &message)
    {
        protocol::Failed answer;
        answer.failure = failure;
        answer.message = message.left(protocol::MostMessage);
        answer.residentBytes = residentBytes();
        return protocol::Frame(protocol::Kind::Failed, m_call, protocol::Encode(answer));
    }

    uchar *m_pixels;
    qint64 m_pixelBytes;
    std::list<Held> m_held;
    quint32 m_call = 0;
};

} // namespace

int main(int, char **)
{
    // Before the first byte of a document is read.
    platform::Sandbox::Enter();

    struct stat shared = {};
    if (fstat(protocol::PixelsDescriptor, &shared) != 0 || shared.st_size <= 0) {
        std::fputs("kalu-guide-worker: started without its shared pixels; it is run by kalu alone\n", stderr);
        return 2;
    }
    void *pixels = mmap(nullptr, std::size_t(shared.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                        protocol::PixelsDescriptor, 0);
    if (pixels == MAP_FAILED) {
        std::perror("kalu-guide-worker: mmap");
        return 2;
    }

    Worker worker(static_cast<uchar *>(pixels), shared.st_size);
    char header[protocol::HeaderSize];
    for (;;) {
        // One frame at a time: its header says how much follows.
        if (!readAll(STDIN_FILENO, header, sizeof header))
            break;
        const auto kind = protocol::Kind(qFromLittleEndian<quint32>(header));
        const quint32 call = qFromLittleEndian<quint32>(header + 4);
        const quint64 length = qFromLittleEndian<quint64>(header + 8);
        if (length > quint64(protocol::MostRequest))
            break;
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        if (!readAll(STDIN_FILENO, payload.data(), std::size_t(length)))
            break;
        const QByteArray answer = worker.Answer(kind, call, payload);
        if (!answer.isEmpty() && !writeAll(STDOUT_FILENO, answer))
            break;
    }
    // At the end of its input the program is done with it. Nothing of the
    // process needs tidying, and a sanitizer's exit checks would trace it.
    std::fflush(stderr);
    _exit(0);
}

// A stand-in document worker that speaks the protocol and misbehaves as the
// test asks (KALU_WORKER_DOUBLE_MODE): the program must take whatever a
// worker says as untrusted.

#include <QByteArray>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/browser/worker/GuideProtocol.h"

namespace protocol = platform::GuideProtocol;

namespace {

// Writes a whole frame to standard output; if the write fails, the process ends at once with
// status 3, skipping exit handlers.
void put(const QByteArray &bytes)
{
    if (!protocol::WriteAll(STDOUT_FILENO, bytes))
        std::_Exit(3);
}

} // namespace

int main()
{
    const QByteArray mode = qgetenv("KALU_WORKER_DOUBLE_MODE");
    // This mode quits with status 1 before the pixel area is mapped or any request is read.
    if (mode == "exit-at-start")
        return 1;
    // The pixel area's size is taken from its descriptor's end offset, and all of it is mapped
    // shared, so the bytes written below reach the other side.
    const std::size_t pixelBytes = std::size_t(lseek(protocol::PixelsDescriptor, 0, SEEK_END));
    auto *pixels = static_cast<uchar *>(
        mmap(nullptr, pixelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, protocol::PixelsDescriptor, 0));
    // Memory reported back with every answer: 1 GiB (1073741824 bytes) in the large mode, else 8
    // MiB (8388608 bytes).
    const quint64 resident = mode == "large" ? quint64(1) << 30 : quint64(8) << 20;

    protocol::Header header{};
    QByteArray payload;
    while (protocol::ReadFrame(STDIN_FILENO, protocol::MostRequest, header, payload)) {
        const protocol::Kind kind = header.kind;
        const quint32 call = header.call;
        // Close gets no answer; the loop keeps reading until ReadFrame returns false.
        if (kind == protocol::Kind::Close)
            continue;
        if (mode == "garbage") {
            // A fixed 44-byte reply, written in place of the answer to every request but Close.
            put(QByteArray("\x07\x00\x00\x00 nothing a worker of ours would say", 44));
            continue;
        }
        if (kind == protocol::Kind::Open) {
            protocol::Opened opened;
            opened.residentBytes = resident;
            opened.sizes = {QSizeF(100, 100)};
            QByteArray answer = protocol::Encode(opened);
            // Overwrites four bytes at offset 8 of the encoded answer with the value 5, while the
            // answer carries one size.
            if (mode == "lying-count")
                qToBigEndian<quint32>(5, answer.data() + 8);
            put(protocol::Frame(protocol::Kind::Opened, mode == "wrong-call" ? call + 1 : call, answer));
            continue;
        }
        const protocol::RenderRequest request = protocol::DecodeRender(payload);
        if (mode == "crash-draw")
            std::abort();
        if (mode == "oom-draw") {
            std::fputs("Out of memory\n", stderr);
            std::fflush(stderr);
            std::abort();
        }
        if (mode == "silent-draw")
            continue;
        // The one page is 100 by 100 points, scaled and rounded up: at 1.5 pixels per point it is
        // 150 by 150.
        const QRect page(0, 0, int(std::ceil(100 * request.pixelsPerPoint)), int(std::ceil(100 * request.pixelsPerPoint)));
        protocol::Rendered rendered;
        rendered.residentBytes = resident;
        // The reported size is the requested part clipped to the page: part (100,100,200,200) on a
        // 150 by 150 page gives 50 by 50.
        rendered.size = (request.part & page).size();
        if (mode == "wrong-size")
            rendered.size = QSize(rendered.size.width() + 1, rendered.size.height());
        if (mode == "beyond-pixels")
            rendered.size = QSize(5000, 5000);
        rendered.bytesPerLine = rendered.size.width() * 4;
        rendered.format = QImage::Format_RGB32;
        const std::size_t bytes = std::size_t(rendered.bytesPerLine) * std::size_t(rendered.size.height());
        // Fills only what fits the mapping: 50 by 50 needs 200 bytes per line, 10000 in all, while
        // beyond-pixels claims 5000 by 5000 (100000000 bytes) without writing them.
        if (bytes <= pixelBytes)
            std::memset(pixels, 0x80, bytes);
        put(protocol::Frame(protocol::Kind::Rendered, call, protocol::Encode(rendered)));
    }
    return 0;
}

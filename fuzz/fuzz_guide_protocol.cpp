// Any bytes, as a document worker's answers arriving on its pipe in any
// pieces: the program's side cuts them into frames and reads each as the
// answer it would be waiting for: page sizes, a drawing, a failure, a page's
// text layer and links. Every malformed input ends in a
// platform::Error; nothing else may come out, and nothing may read or write
// outside its buffers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "platform/Error.h"
#include "platform/browser/worker/GuideProtocol.h"

namespace protocol = platform::GuideProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    protocol::FrameReader reader(protocol::MostAnswer);
    // In two pieces, cut where the first byte says.
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(std::uint8_t(bytes[0])) % (bytes.size() + 1);
    try {
        for (const QByteArray &piece : {bytes.left(cut), bytes.mid(cut)}) {
            reader.Feed(piece);
            protocol::Header header{};
            QByteArray payload;
            while (reader.Next(header, payload)) {
                if (qint64(payload.size()) != qint64(header.length) || header.length > quint64(protocol::MostAnswer))
                    std::abort();
                try {
                    switch (header.kind) {
                    case protocol::Kind::Opened: {
                        const protocol::Opened opened = protocol::DecodeOpened(payload);
                        if (opened.sizes.empty() || opened.sizes.size() > std::size_t(protocol::MostPages))
                            std::abort();
                        for (const QSizeF &page : opened.sizes)
                            if (!(page.width() >= protocol::LeastSide && page.height() <= protocol::MostSide))
                                std::abort();
                        break;
                    }
                    case protocol::Kind::Rendered: {
                        constexpr qint64 pixels = 1 << 20;
                        const protocol::Rendered rendered = protocol::DecodeRendered(payload, pixels);
                        if (qint64(rendered.bytesPerLine) * rendered.size.height() > pixels)
                            std::abort();
                        break;
                    }
                    case protocol::Kind::Failed: {
                        const protocol::Failed failed = protocol::DecodeFailed(payload);
                        if (failed.message.isEmpty() || failed.message.size() > protocol::MostMessage)
                            std::abort();
                        break;
                    }
                    case protocol::Kind::Texted: {
                        constexpr int pages = 3;
                        const protocol::Texted texted = protocol::DecodeTexted(payload, pages);
                        for (const platform::GuideLink &link : texted.text.links)
                            if (link.address.isEmpty() && (link.page < 0 || link.page >= pages))
                                std::abort();
                        for (const platform::TextRun &run : texted.text.text.Runs())
                            if (run.boxes.size() != run.text.size())
                                std::abort();
                        break;
                    }
                    default:
                        break;
                    }
                } catch (const platform::Error &) {
                }
            }
        }
    } catch (const platform::Error &) {
    }
    return 0;
}

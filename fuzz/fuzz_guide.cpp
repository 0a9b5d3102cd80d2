// Any bytes open in a document worker's Poppler as a guide whose every page
// size lies within the bounds and whose pages draw at the size asked, or fail
// with a Japanese message; nothing else may come out, and nothing may read or
// write outside its buffers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QImage>

#include "platform/Error.h"
#include "platform/browser/text/TextMatch.h"
#include "platform/browser/worker/GuideProtocol.h"
#include "platform/browser/worker/PopplerGuide.h"

using platform::PopplerGuide;
namespace protocol = platform::GuideProtocol;

// Fontconfig keeps what the renderer's font look-ups allocate until exit:
// the library's own, not the document path's.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::unique_ptr<PopplerGuide> guide;
    try {
        guide = PopplerGuide::Open(bytes, QStringLiteral("fuzz.pdf"));
    } catch (const platform::Error &e) {
        if (e.message().isEmpty() || !e.message().startsWith(QStringLiteral("番組表")))
            std::abort();
        return 0;
    }
    if (guide->PageCount() <= 0 || guide->Bytes() != bytes)
        std::abort();
    // The first pages, small and whole, then a part of one at a larger scale:
    // what the view asks for when it is scrolled and zoomed.
    for (int page = 0; page < guide->PageCount() && page < 3; ++page) {
        const QSizeF points = guide->PageSize(page);
        if (!(points.width() >= protocol::LeastSide && points.width() <= protocol::MostSide
              && points.height() >= protocol::LeastSide && points.height() <= protocol::MostSide))
            std::abort();
        for (const double scale : {0.05, 0.5}) {
            const QSize whole = protocol::PixelSize(points, scale);
            const QRect part = scale < 0.1 ? QRect(QPoint(0, 0), whole) : QRect(whole.width() / 3, whole.height() / 3, 64, 64);
            try {
                const QImage image = guide->Render(page, scale, part);
                if (image.size() != (part & QRect(QPoint(0, 0), whole)).size())
                    std::abort();
            } catch (const platform::Error &e) {
                if (!e.message().startsWith(QStringLiteral("番組表")))
                    std::abort();
            }
        }
    }
    // The text layer, as find and the channel search read it, survives its
    // trip to the program and matching over it stays within each run.
    for (int page = 0; page < guide->PageCount() && page < 2; ++page) {
        try {
            const platform::PageText text = guide->Text(page);
            protocol::Texted texted;
            texted.text = text;
            const protocol::Texted back = protocol::DecodeTexted(protocol::Encode(texted), guide->PageCount());
            if (back.text.text != text.text || back.text.links != text.links)
                std::abort();
            const QStringList runs = text.text.Texts();
            for (const platform::TextRange &match : platform::FindAll(platform::FoldedText(runs), platform::TextQuery(u"a")))
                if (match.run < 0 || match.run >= runs.size() || match.begin < 0 || match.end > runs[match.run].size()
                    || match.begin >= match.end)
                    std::abort();
        } catch (const platform::Error &e) {
            if (!e.message().startsWith(QStringLiteral("番組表")))
                std::abort();
        }
    }
    return 0;
}

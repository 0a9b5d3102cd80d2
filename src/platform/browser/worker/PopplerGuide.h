#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

#include "platform/browser/text/TextLayer.h"

namespace Poppler {
class Document;
}

namespace platform {

// A guide parsed by Poppler: what the document worker holds and draws from.
// Poppler's cost for a hostile document has no bound of its own, so the
// program never runs this in its own process; the worker does, under limits.
class PopplerGuide
{
public:
    // What Poppler and fontconfig read once, before the first document:
    // their configuration and the fonts' caches. Open does it when it has not
    // been done; a worker does it before it confines itself.
    static void Prepare();
    // Throws platform::Error saying, in Japanese, why the bytes are no guide.
    static std::unique_ptr<PopplerGuide> Open(QByteArray bytes, QString fileName = {});
    ~PopplerGuide();
    PopplerGuide(const PopplerGuide &) = delete;
    PopplerGuide &operator=(const PopplerGuide &) = delete;

    int PageCount() const { return static_cast<int>(m_sizes.size()); }
    // In points, clamped.
    QSizeF PageSize(int page) const { return m_sizes.at(static_cast<std::size_t>(page)); }
    const QByteArray &Bytes() const { return m_bytes; }
    const QString &FileName() const { return m_fileName; }

    // Draws the part of a page (in pixels of the page drawn at pixelsPerPoint)
    // onto a white image. A part beyond GuideProtocol::MostPixels, or off the
    // page, throws.
    QImage Render(int page, double pixelsPerPoint, QRect part) const;
    // The page's text layer and its links. Throws platform::Error.
    PageText Text(int page) const;
private:
    PopplerGuide() = default;

    QByteArray m_bytes;
    QString m_fileName;
    std::unique_ptr<Poppler::Document> m_document;
    std::vector<QSizeF> m_sizes;
};

} // namespace platform

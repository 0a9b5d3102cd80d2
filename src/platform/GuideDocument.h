#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

namespace Poppler {
class Document;
}

namespace platform {

// A guide as downloaded: its bytes, kept for saving a copy, and the parsed
// document that the guide view draws from. Whatever the bytes hold, opening
// and drawing stay bounded or fail with a Japanese message.
class GuideDocument
{
public:
    // Bodies beyond this are not read to the end. Guides are tens of KiB; the
    // bound is the HTTP client's picture bound, four times over.
    static constexpr qint64 BodyLimit = 32ll << 20;
    // Pixels of one rendering (a whole page, or the visible part of a larger
    // one): 96 MiB of ARGB at most.
    static constexpr qint64 MostPixels = 24ll << 20;
    // Pages are laid out in points; anything outside this range is clamped
    // (the format's own limit is 14,400 points, 200 inches).
    static constexpr double LeastSide = 1.0;
    static constexpr double MostSide = 14400.0;

    // Throws platform::Error saying, in Japanese, why the bytes are no guide.
    static std::shared_ptr<GuideDocument> Open(QByteArray bytes, QString fileName);
    ~GuideDocument();
    GuideDocument(const GuideDocument &) = delete;
    GuideDocument &operator=(const GuideDocument &) = delete;

    int PageCount() const { return static_cast<int>(m_sizes.size()); }
    // In points, clamped.
    QSizeF PageSize(int page) const { return m_sizes.at(static_cast<std::size_t>(page)); }
    const QByteArray &Bytes() const { return m_bytes; }
    const QString &FileName() const { return m_fileName; }

    // Draws the part of a page (in pixels of the page drawn at pixelsPerPoint)
    // onto a white image. A part beyond MostPixels, or off the page, throws.
    QImage Render(int page, double pixelsPerPoint, QRect part) const;
    // The whole page's size in pixels at that scale.
    static QSize PixelSize(QSizeF points, double pixelsPerPoint);

private:
    GuideDocument() = default;

    QByteArray m_bytes;
    QString m_fileName;
    std::unique_ptr<Poppler::Document> m_document;
    std::vector<QSizeF> m_sizes;
};

} // namespace platform

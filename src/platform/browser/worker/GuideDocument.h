#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

#include "platform/browser/worker/GuideProtocol.h"

namespace platform {

class GuideWorkers;
struct PageText;

// A guide as downloaded and opened by a document worker: its bytes, kept for
// saving a copy and for opening it again in another worker, and its pages'
// sizes. The parsed document lives in the workers alone.
class GuideDocument
{
public:
    // The workers' bounds (GuideProtocol.h), under the names the view and
    // the fetches use.
    static constexpr qint64 BodyLimit = GuideProtocol::BodyLimit;
    static constexpr qint64 MostPixels = GuideProtocol::MostPixels;
    static constexpr double LeastSide = GuideProtocol::LeastSide;
    static constexpr double MostSide = GuideProtocol::MostSide;
    // A body that cannot be a guide, told before any worker sees it: throws
    // platform::Error.
    static void CheckBody(const QByteArray &bytes) { GuideProtocol::CheckBody(bytes); }

    GuideDocument(GuideWorkers *workers, quint64 id, QByteArray bytes, QString fileName, std::vector<QSizeF> sizes);
    ~GuideDocument();
    GuideDocument(const GuideDocument &) = delete;
    GuideDocument &operator=(const GuideDocument &) = delete;

    // Names the document in the workers.
    quint64 Id() const { return m_id; }
    int PageCount() const { return static_cast<int>(m_sizes.size()); }
    // In points, clamped.
    QSizeF PageSize(int page) const { return m_sizes.at(static_cast<std::size_t>(page)); }
    const QByteArray &Bytes() const { return m_bytes; }
    const QString &FileName() const { return m_fileName; }

    // A page's text layer and links once a worker has read them, else null.
    std::shared_ptr<const PageText> Text(int page) const;
    void SetText(int page, std::shared_ptr<const PageText> text);

    // The whole page's size in pixels at that scale.
    static QSize PixelSize(QSizeF points, double pixelsPerPoint)
    {
        return GuideProtocol::PixelSize(points, pixelsPerPoint);
    }

private:
    QPointer<GuideWorkers> m_workers;
    quint64 m_id;
    QByteArray m_bytes;
    QString m_fileName;
    std::vector<QSizeF> m_sizes;
    std::vector<std::shared_ptr<const PageText>> m_texts;
};

} // namespace platform

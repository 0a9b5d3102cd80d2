#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/browser/worker/GuideWorkers.h"

class QObject;

namespace platform {

class GuideDocument;

// The drawings of a guide's pages as the workers deliver them: one for each
// page in view, the requests in flight, the pages that could not be drawn,
// and the last drawings of the guides shown before, so that a walk back
// shows one at once. It holds pixels for what shows and nothing more: a
// drawing of a page scrolled away is given back, and an answer that another
// document, a scroll or a zoom made obsolete is dropped.
class TileCache
{
public:
    struct Tile
    {
        double pixelsPerPoint = 0;
        // In device pixels of the page.
        QRect part;
        QImage image;
    };

    // Guides besides the one shown whose drawings are kept: a walk back and
    // forth between two shows them without a drawing.
    static constexpr std::size_t KeptDrawings = 2;

    // Answers are taken while `context` lives; `arrived` follows each one.
    TileCache(GuideWorkers *workers, QObject *context, std::function<void()> arrived);
    ~TileCache();
    TileCache(const TileCache &) = delete;
    TileCache &operator=(const TileCache &) = delete;

    // Another document, or none: what was drawn of the one before is kept,
    // what was kept of this one is taken back, the requests are cancelled.
    void Show(std::shared_ptr<GuideDocument> document);

    // The drawing at hand for a page, of whatever scale; null for none.
    const Tile *Find(int page) const;
    // Asks for a part of a page at a scale, unless just that is asked for
    // already; another request for the page is cancelled.
    void Request(int page, double pixelsPerPoint, QRect part);
    // After a paint: drawings stay for the pages `drawn` from, requests for
    // the pages `shown`; the others go.
    void Retain(const std::vector<int> &drawn, const std::vector<int> &shown);

    int Held() const { return int(m_tiles.size()); }
    int Pending() const { return int(m_pending.size()); }
    // Pages the workers could not draw, with why; they are not asked again.
    const std::map<int, QString> &Failures() const { return m_failed; }

private:
    struct Asked
    {
        GuideWorkers::Ticket ticket = 0;
        double pixelsPerPoint = 0;
        QRect part;
    };

    void cancel(const Asked &asked);
    void dropRequests();
    void keepDrawings();

    QPointer<GuideWorkers> m_workers;
    QObject *m_context;
    std::function<void()> m_arrived;
    std::shared_ptr<GuideDocument> m_document;
    std::map<int, Tile> m_tiles;
    // Most recent first.
    std::deque<std::pair<std::weak_ptr<GuideDocument>, std::map<int, Tile>>> m_recent;
    std::map<int, Asked> m_pending;
    std::map<int, QString> m_failed;
};

} // namespace platform

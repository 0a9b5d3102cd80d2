/*
 * Holds the page drawings of the document shown and the requests for them still in flight. Show
 * switches documents: it cancels the old requests and moves the old drawings into a short list of
 * recent documents, so going back to one shows it at once. Request asks the workers for one page,
 * with at most one request per page. Answers for another document are dropped, and every arrival
 * that is kept calls the arrived callback. Retain then trims drawings and requests to the pages
 * the caller still needs.
 */
#include "platform/browser/guide/TileCache.h"

#include <algorithm>

#include "platform/browser/worker/GuideDocument.h"

namespace platform {

TileCache::TileCache(GuideWorkers *workers, QObject *context, std::function<void()> arrived)
    : m_workers(workers)
    , m_context(context)
    , m_arrived(std::move(arrived))
{
}

TileCache::~TileCache()
{
    dropRequests();
}

void TileCache::cancel(const Asked &asked)
{
    // Without the workers, nothing is asked to cancel.
    if (m_workers)
        m_workers->Cancel(asked.ticket);
}

void TileCache::dropRequests()
{
    for (const auto &[page, pending] : m_pending)
        cancel(pending);
    m_pending.clear();
}

void TileCache::keepDrawings()
{
    // Nothing to keep without a document or drawings.
    if (!m_document || m_tiles.empty())
        return;
    // Drops entries whose document is gone and any older entry for this same document, so it is
    // listed once, at the front.
    std::erase_if(m_recent, [this](const auto &recent) {
        const std::shared_ptr<GuideDocument> document = recent.first.lock();
        return !document || document == m_document;
    });
    m_recent.emplace_front(m_document, std::move(m_tiles));
    // The oldest entries are dropped beyond KeptDrawings.
    while (m_recent.size() > KeptDrawings)
        m_recent.pop_back();
}

void TileCache::Show(std::shared_ptr<GuideDocument> document)
{
    dropRequests();
    keepDrawings();
    m_document = std::move(document);
    // Failures belong to the previous document and are cleared with its drawings.
    m_tiles.clear();
    m_failed.clear();
    if (!m_document)
        return;
    // A guide walked back to shows at once from what was drawn of it.
    const auto kept = std::find_if(m_recent.begin(), m_recent.end(),
                                   [this](const auto &recent) { return recent.first.lock() == m_document; });
    // The drawings are taken out of the recent list, so they are not held there as well.
    if (kept != m_recent.end()) {
        m_tiles = std::move(kept->second);
        m_recent.erase(kept);
    }
}

const TileCache::Tile *TileCache::Find(int page) const
{
    const auto found = m_tiles.find(page);
    return found == m_tiles.end() ? nullptr : &found->second;
}

void TileCache::Request(int page, double pixelsPerPoint, QRect part)
{
    auto found = m_pending.find(page);
    if (found != m_pending.end()) {
        // The same page at the same scale and part is already on its way; a request that differs
        // replaces it.
        if (found->second.pixelsPerPoint == pixelsPerPoint && found->second.part == part)
            return;
        cancel(found->second);
        m_pending.erase(found);
    }
    const GuideWorkers::Ticket ticket =
        m_workers->Render(m_document, page, pixelsPerPoint, part, m_context,
                          [this, document = std::weak_ptr<GuideDocument>(m_document), page, pixelsPerPoint,
                           part](QImage image, QString failure) {
                              // The callback holds a weak_ptr, so an answer for another document,
                              // or for one since freed, is ignored.
                              if (document.lock() != m_document)
                                  return;
                              auto pending = m_pending.find(page);
                              // Only the matching request is cleared. An answer to a replaced
                              // request still stores its image, and the newer request stays
                              // pending.
                              if (pending != m_pending.end() && pending->second.pixelsPerPoint == pixelsPerPoint
                                  && pending->second.part == part)
                                  m_pending.erase(pending);
                              if (image.isNull()) {
                                  // The rest of the document stays usable; this page is not
                                  // asked for again.
                                  m_failed[page] = failure;
                              } else {
                                  m_tiles[page] = Tile{pixelsPerPoint, part, std::move(image)};
                              }
                              if (m_arrived)
                                  m_arrived();
                          });
    m_pending[page] = {ticket, pixelsPerPoint, part};
}

void TileCache::Retain(const std::vector<int> &drawn, const std::vector<int> &shown)
{
    const auto among = [](const std::vector<int> &pages, int page) {
        return std::find(pages.begin(), pages.end(), page) != pages.end();
    };
    // Drawings are kept for the pages in `drawn` and requests for those in `shown`; every other
    // request is cancelled.
    std::erase_if(m_tiles, [&](const auto &tile) { return !among(drawn, tile.first); });
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!among(shown, it->first)) {
            cancel(it->second);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace platform

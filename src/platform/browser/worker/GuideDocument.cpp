/*
 * Holds a guide's bytes, file name and page sizes for the view, keeps each page's text once a
 * worker has read it, and on destruction tells the workers, if they still exist, to drop the
 * document's parsed copies.
 */
#include "platform/browser/worker/GuideDocument.h"

#include "platform/browser/text/TextLayer.h"
#include "platform/browser/worker/GuideWorkers.h"

namespace platform {

GuideDocument::GuideDocument(GuideWorkers *workers, quint64 id, QByteArray bytes, QString fileName,
                             std::vector<QSizeF> sizes)
    : m_workers(workers)
    , m_id(id)
    , m_bytes(std::move(bytes))
    , m_fileName(std::move(fileName))
    , m_sizes(std::move(sizes))
{
}

GuideDocument::~GuideDocument()
{
    // The workers let go of their parsed copies too.
    if (m_workers)
        m_workers->Forget(m_id);
}

std::shared_ptr<const PageText> GuideDocument::Text(int page) const
{
    // Null both for a page out of range and for one whose text has not come in yet.
    return page >= 0 && std::size_t(page) < m_texts.size() ? m_texts[std::size_t(page)] : nullptr;
}

void GuideDocument::SetText(int page, std::shared_ptr<const PageText> text)
{
    if (page < 0 || page >= PageCount())
        return;
    // The text list grows to the page count only on the first SetText, so until then every page
    // reads as unread.
    if (m_texts.size() < m_sizes.size())
        m_texts.resize(m_sizes.size());
    m_texts[std::size_t(page)] = std::move(text);
}

} // namespace platform

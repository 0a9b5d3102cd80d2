/*
 * Computes where the guide's pages stand and at what scale. SetPages records their sizes in
 * points, and Scale derives logical pixels per point from the fit mode and the viewport. Layout
 * then fills in the page tops and the content size, which PageAt, FirstPageBelow and PageRect
 * read, so it must run after any change of pages, fit or viewport size. Zoom changes the fit, lays
 * the pages out again and returns the scroll that keeps the anchored content in place.
 */
#include "platform/browser/guide/PageLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/browser/worker/GuideDocument.h"

namespace platform {

namespace {

// Content sizes stay well inside what scroll bars and rectangles hold.
int clampInt(qint64 value)
{
    // Negative values become 0 and large ones stop at half of INT_MAX.
    return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX / 2));
}

} // namespace

void PageLayout::SetPages(std::vector<QSizeF> sizes)
{
    m_sizes = std::move(sizes);
    m_widest = 0;
    for (const QSizeF &size : m_sizes)
        m_widest = std::max(m_widest, size.width());
}

double PageLayout::Scale(const Viewport &viewport) const
{
    if (m_sizes.empty())
        return 1.0;
    if (m_fit == Fit::Free)
        return m_freeScale;
    // Width fit: a 616-pixel-wide viewport and a widest page of 600 points give (616 - 16) / 600 =
    // 1.0.
    double scale = (viewport.size.width() - 2 * Margin) / m_widest;
    if (m_fit == Fit::Page) {
        // The page at the top, as last laid out, is the one fitted.
        const int page = std::min(PageAt(0, viewport), PageCount() - 1);
        scale = std::min(scale, (viewport.size.height() - 2 * Margin) / m_sizes[std::size_t(page)].height());
    }
    // A fitted scale may fall to a quarter of LeastScale, below what free zoom allows, so that
    // pages still fit a very small viewport.
    return std::clamp(scale, LeastScale / 4, MostScale);
}

void PageLayout::SetFit(Fit fit, double freeScale)
{
    m_fit = fit;
    m_freeScale = std::clamp(freeScale, LeastScale, MostScale);
}

QPoint PageLayout::Zoom(Fit fit, double freeScale, QPoint anchor, const Viewport &viewport)
{
    const double before = Scale(viewport);
    SetFit(fit, freeScale);
    const double ratio = Scale(viewport) / before;
    // The content point under the anchor is scaled and put back under it: with scroll y 100,
    // anchor y 50 and the scale doubled, y = (100 + 50) x 2 - 50 = 250.
    const double x = (viewport.scroll.x() + anchor.x()) * ratio - anchor.x();
    const double y = (viewport.scroll.y() + anchor.y()) * ratio - anchor.y();
    Layout(viewport);
    return {int(std::lround(x)), int(std::lround(y))};
}

void PageLayout::Layout(const Viewport &viewport)
{
    const double scale = Scale(viewport);
    m_tops.clear();
    if (m_sizes.empty()) {
        m_content = QSize(0, 0);
        return;
    }
    // Margin goes above the first page and Gap between pages; the last Gap is taken back and a
    // Margin added below the last page.
    qint64 top = Margin;
    qint64 widest = 0;
    for (const QSizeF &points : m_sizes) {
        const QSize size = GuideDocument::PixelSize(points, scale);
        m_tops.push_back(clampInt(top));
        top += size.height() + Gap;
        widest = std::max<qint64>(widest, size.width());
    }
    m_content = QSize(clampInt(widest + 2 * Margin), clampInt(top - Gap + Margin));
}

int PageLayout::PageAt(int y, const Viewport &viewport) const
{
    if (m_tops.empty())
        return 0;
    const int content = y + viewport.scroll.y();
    // upper_bound finds the first top below the point, so the page before it holds the point; gap
    // pixels count to the page above.
    const int page = int(std::upper_bound(m_tops.begin(), m_tops.end(), content) - m_tops.begin()) - 1;
    return std::clamp(page, 0, int(m_tops.size()) - 1);
}

int PageLayout::FirstPageBelow(const Viewport &viewport) const
{
    const int bottom = viewport.scroll.y() + viewport.size.height();
    // lower_bound finds the first page whose top is at or below the viewport's bottom edge.
    return int(std::lower_bound(m_tops.begin(), m_tops.end(), bottom) - m_tops.begin());
}

QRect PageLayout::PageRect(int page, const Viewport &viewport) const
{
    const QSize logical = GuideDocument::PixelSize(m_sizes[std::size_t(page)], Scale(viewport));
    // A page narrower than the viewport is centred; a wider one starts at Margin and scrolls
    // sideways.
    const int x = std::max(Margin, (viewport.size.width() - logical.width()) / 2) - viewport.scroll.x();
    return QRect(QPoint(x, m_tops[std::size_t(page)] - viewport.scroll.y()), logical);
}

} // namespace platform

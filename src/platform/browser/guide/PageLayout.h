#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <vector>

namespace platform {

// Where the pages of a guide stand, one under the other, and how large they
// are drawn: the zoom and the fit modes. Arithmetic on the pages' sizes and
// on what the viewport shows, kept apart so that painting, the pointer, find
// and printing all place a page by the same numbers.
class PageLayout
{
public:
    enum class Fit {
        Width,
        Page,
        Free
    };

    // Limits of the free zoom, in logical pixels per point.
    static constexpr double LeastScale = 0.1;
    static constexpr double MostScale = 8.0;
    // Logical pixels around the pages and between two of them.
    static constexpr int Margin = 8;
    static constexpr int Gap = 8;

    // What the viewport shows of the content: its size and how far it is
    // scrolled.
    struct Viewport
    {
        QSize size;
        QPoint scroll;
    };

    // The pages' sizes in points, none while no document shows. The fit
    // stays as it is.
    void SetPages(std::vector<QSizeF> sizes);
    int PageCount() const { return int(m_sizes.size()); }

    Fit FitMode() const { return m_fit; }
    double FreeScale() const { return m_freeScale; }
    // Logical pixels per point as the pages now show; 1 with no pages.
    double Scale(const Viewport &viewport) const;
    // The free scale is clamped to the limits. Lay the pages out after.
    void SetFit(Fit fit, double freeScale);
    // Another fit or scale, keeping the content under `anchor` (a point of
    // the viewport) where it is: lays the pages out and gives where to
    // scroll to.
    QPoint Zoom(Fit fit, double freeScale, QPoint anchor, const Viewport &viewport);

    // The tops of the pages and the content's size, at the scale for that
    // viewport.
    void Layout(const Viewport &viewport);
    QSize ContentSize() const { return m_content; }
    // A page's top in the content, in logical pixels.
    int Top(int page) const { return m_tops[std::size_t(page)]; }
    // The page at a height of the viewport; above or below all of them, the
    // nearest one.
    int PageAt(int y, const Viewport &viewport) const;
    // The first page that begins below the viewport (PageCount() when none).
    int FirstPageBelow(const Viewport &viewport) const;
    // Where a page shows, in the viewport's coordinates.
    QRect PageRect(int page, const Viewport &viewport) const;

private:
    std::vector<QSizeF> m_sizes;
    double m_widest = 0;
    Fit m_fit = Fit::Width;
    double m_freeScale = 1.0;
    // Top of each page in logical pixels of the content.
    std::vector<int> m_tops;
    QSize m_content;
};

} // namespace platform

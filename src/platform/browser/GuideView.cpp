/*
 * Lays the guide's pages out one under the other in a scroll area and paints only those in view,
 * asking the workers for renderings without waiting for them. layoutPages turns the current scale
 * into each page's top and the content's size, which set the scroll ranges. paintEvent walks the
 * visible pages, draws whatever tile is held for each, scaled if it is of another zoom, and calls
 * request for any page whose tile does not match. request keeps one outstanding job per page in
 * m_pending; its callback stores the tile or the failure and repaints. Each paint drops the tiles
 * and jobs of pages no longer shown.
 */
#include "platform/browser/GuideView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/browser/GuideDocument.h"

namespace platform {

namespace {

// Margin around the pages and Gap between them are logical pixels; ZoomStep multiplies or divides
// the scale per zoom command, so two steps in give 1.5625 times.
constexpr int Margin = 8;
constexpr int Gap = 8;
constexpr double ZoomStep = 1.25;
// The grey around the pages, as the engine's own viewer has it.
const QColor Surround(0x52, 0x56, 0x59);

// Negative values become 0, and very long content is capped at INT_MAX / 2 rather than wrapping
// when stored as int.
int clampInt(qint64 value)
{
    return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX / 2));
}

} // namespace

GuideView::GuideView(GuideWorkers *workers, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_workers(workers)
{
    // A page is taller than it is wide: the bar is there anyway, and a bar
    // that came and went would change the width the page is fitted to.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    // paintEvent fills the whole viewport with the surround colour each time, so Qt need not clear
    // it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
    // Where both bars show, the square between them would let the window's
    // green through.
    auto *corner = new QWidget(this);
    corner->setAutoFillBackground(true);
    corner->setPalette(style()->standardPalette());
    setCornerWidget(corner);

    // WidgetWithChildrenShortcut in addCommand makes each key act only while the view or a child
    // has focus; zoom in also answers Ctrl+= and Ctrl+;.
    addCommand(QStringLiteral("拡大"), QKeySequence::ZoomIn, &GuideView::ZoomIn)
        ->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal),
                        QKeySequence(Qt::CTRL | Qt::Key_Semicolon)});
    addCommand(QStringLiteral("縮小"), QKeySequence::ZoomOut, &GuideView::ZoomOut);
    addCommand(QStringLiteral("幅に合わせる"), QKeySequence(Qt::CTRL | Qt::Key_0), &GuideView::FitWidth);
    addCommand(QStringLiteral("ページ全体を表示"), QKeySequence(Qt::CTRL | Qt::Key_9), &GuideView::FitPage);
    // A null entry is where the context menu puts a separator; every loop over m_commands skips
    // it.
    m_commands.push_back(nullptr);
    addCommand(QStringLiteral("印刷..."), QKeySequence::Print, &GuideView::PrintWithDialog);
    addCommand(QStringLiteral("名前を付けて保存..."), QKeySequence::Save, &GuideView::SaveWithDialog);
}

GuideView::~GuideView()
{
    // Outstanding jobs are cancelled so the workers are not left drawing for a view that is gone.
    dropRequests();
}

void GuideView::dropRequests()
{
    // m_workers is a QPointer: once the workers are gone nothing is cancelled, but the map is
    // still cleared.
    for (const auto &[page, pending] : m_pending)
        if (m_workers)
            m_workers->Cancel(pending.ticket);
    m_pending.clear();
}

void GuideView::request(int page, double pixelsPerPoint, QRect part)
{
    auto found = m_pending.find(page);
    if (found != m_pending.end()) {
        // The same page, scale and part is already on its way. A request with other parameters
        // replaces it, since only the newest is wanted.
        if (found->second.pixelsPerPoint == pixelsPerPoint && found->second.part == part)
            return;
        m_workers->Cancel(found->second.ticket);
        m_pending.erase(found);
    }
    // The job holds the document by shared_ptr while it draws; the callback holds only a weak_ptr,
    // so a waiting answer does not keep a replaced document alive.
    const std::shared_ptr<GuideDocument> guide = m_guide;
    const GuideWorkers::Ticket ticket = m_workers->Render(
        guide, page, pixelsPerPoint, part, this,
        [this, document = std::weak_ptr<GuideDocument>(guide), page, pixelsPerPoint, part](QImage image,
                                                                                           QString failure) {
            // An answer for a document other than the one shown now is dropped.
            if (document.lock() != m_guide)
                return;
            // Only the matching request is removed: if a newer one for this page replaced it, that
            // one stays pending, while this older image is still stored and shown scaled until the
            // newer arrives.
            auto pending = m_pending.find(page);
            if (pending != m_pending.end() && pending->second.pixelsPerPoint == pixelsPerPoint
                && pending->second.part == part)
                m_pending.erase(pending);
            if (image.isNull()) {
                // The rest of the document stays usable; this page is not
                // asked for again.
                m_failed[page] = failure;
            } else {
                // One tile per page: a new drawing replaces the old whatever its scale.
                m_tiles[page] = Tile{pixelsPerPoint, part, std::move(image)};
            }
            viewport()->update();
        });
    m_pending[page] = Request{ticket, pixelsPerPoint, part};
}

QAction *GuideView::addCommand(const QString &text, const QKeySequence &keys, void (GuideView::*slot)())
{
    auto *action = new QAction(text, this);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    m_commands.push_back(action);
    return action;
}

void GuideView::ShowGuide(std::shared_ptr<GuideDocument> guide)
{
    // Jobs, tiles and failures are keyed by page number alone, so everything of the previous
    // document goes before the pointer changes.
    dropRequests();
    m_guide = std::move(guide);
    m_text.clear();
    m_tiles.clear();
    m_failed.clear();
    // A new document always starts fitted to the width; m_freeScale is kept for the next free
    // zoom.
    m_fit = Fit::Width;
    // Commands are enabled with a document here and disabled for a text in ShowText.
    for (QAction *command : m_commands)
        if (command)
            command->setEnabled(true);
    layoutPages();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

// No scroll reset is needed: layoutPages sets both ranges to 0, and the scroll bars clamp their
// values to that.
void GuideView::ShowText(const QString &text)
{
    dropRequests();
    m_guide.reset();
    m_text = text;
    m_tiles.clear();
    m_failed.clear();
    for (QAction *command : m_commands)
        if (command)
            command->setEnabled(false);
    layoutPages();
    viewport()->update();
}

// Fit::Width divides the viewport width less both margins by the widest page in points: a 700 px
// viewport and a 595 pt page give (700 - 16) / 595 ≈ 1.15. Fit::Page also limits it by the height
// of the page at the top. The clamp's lower limit is a quarter of LeastScale, looser than the free
// zoom's.
double GuideView::Scale() const
{
    if (!m_guide)
        return 1.0;
    if (m_fit == Fit::Free)
        return m_freeScale;
    double widest = 0;
    for (int i = 0; i < m_guide->PageCount(); ++i)
        widest = std::max(widest, m_guide->PageSize(i).width());
    const QSize area = viewport()->size();
    double scale = (area.width() - 2 * Margin) / widest;
    if (m_fit == Fit::Page) {
        // upper_bound finds the first page whose top is below the scroll value; the one before it
        // is at the top. Tops 8, 900, 1792 and value 1000 give index 2, so page 1.
        const int page = m_tops.empty()
                             ? 0
                             : int(std::upper_bound(m_tops.begin(), m_tops.end(), verticalScrollBar()->value())
                                   - m_tops.begin())
                                   - 1;
        scale = std::min(scale, (area.height() - 2 * Margin) / m_guide->PageSize(std::max(0, page)).height());
    }
    return std::clamp(scale, LeastScale / 4, MostScale);
}

// Tops add up in 64 bits and are clamped only when stored, so a long document at a high zoom
// cannot wrap.
void GuideView::layoutPages()
{
    m_tops.clear();
    if (!m_guide) {
        m_contentHeight = m_contentWidth = 0;
    } else {
        const double scale = Scale();
        qint64 top = Margin;
        qint64 widest = 0;
        for (int i = 0; i < m_guide->PageCount(); ++i) {
            const QSize size = GuideDocument::PixelSize(m_guide->PageSize(i), scale);
            m_tops.push_back(clampInt(top));
            top += size.height() + Gap;
            widest = std::max<qint64>(widest, size.width());
        }
        // The last gap is replaced by the bottom margin: two pages 1000 px tall give 8 + 1000 + 8
        // + 1000 + 8 = 2024.
        m_contentHeight = clampInt(top - Gap + Margin);
        m_contentWidth = clampInt(widest + 2 * Margin);
    }
    const QSize area = viewport()->size();
    // A range may shrink below the current value; the scroll bar clamps it.
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - area.height()));
    verticalScrollBar()->setPageStep(area.height());
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
}

// Keeps the content point under anchor fixed: its content coordinate, scroll value plus anchor, is
// scaled by the ratio of new to old scale and the anchor subtracted again. Scroll 100, anchor 200
// and a ratio of 1.25 give 300 × 1.25 − 200 = 175.
void GuideView::setScale(double scale, Fit fit, QPoint anchor)
{
    if (!m_guide)
        return;
    // Read before and after the mode changes, because in the fit modes the scale does not come
    // from m_freeScale.
    const double before = Scale();
    m_fit = fit;
    m_freeScale = std::clamp(scale, LeastScale, MostScale);
    const double ratio = Scale() / before;
    const double x = (horizontalScrollBar()->value() + anchor.x()) * ratio - anchor.x();
    const double y = (verticalScrollBar()->value() + anchor.y()) * ratio - anchor.y();
    // The new layout must come before the scroll values are set, or the old ranges would clamp
    // them.
    layoutPages();
    horizontalScrollBar()->setValue(int(std::lround(x)));
    verticalScrollBar()->setValue(int(std::lround(y)));
    viewport()->update();
}

void GuideView::ZoomIn()
{
    setScale(Scale() * ZoomStep, Fit::Free, viewport()->rect().center());
}

void GuideView::ZoomOut()
{
    setScale(Scale() / ZoomStep, Fit::Free, viewport()->rect().center());
}

void GuideView::FitWidth()
{
    // The anchor at the top-left corner keeps the content's top-left point in place; m_freeScale
    // is passed back unchanged.
    setScale(m_freeScale, Fit::Width, {});
}

void GuideView::FitPage()
{
    // The page at the top is the one fitted: bring it up whole.
    const int value = verticalScrollBar()->value();
    // The page is found before setScale, while m_tops still matches the scroll value.
    int page = 0;
    if (!m_tops.empty())
        page = std::max(0, int(std::upper_bound(m_tops.begin(), m_tops.end(), value) - m_tops.begin()) - 1);
    setScale(m_freeScale, Fit::Page, {});
    // m_tops now holds the new layout: the page's top less the margin brings it whole into view
    // with its margin above.
    if (page < int(m_tops.size()))
        verticalScrollBar()->setValue(m_tops[std::size_t(page)] - Margin);
}

void GuideView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new viewport size changes a fitted scale and the scroll ranges, so pages are laid out on
    // every resize.
    layoutPages();
}

void GuideView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    painter.fillRect(area, Surround);
    if (!m_guide) {
        painter.setPen(Qt::white);
        painter.drawText(area.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, m_text);
        return;
    }

    const double scale = Scale();
    // Drawings are made in device pixels: at a ratio of 2, a scale of 1.5 asks for 3 pixels per
    // point, while layout stays in logical pixels.
    const double ratio = viewport()->devicePixelRatioF();
    const double pixelsPerPoint = scale * ratio;
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    // Starts at the page at the top edge; the loop stops at the first page whose top lies below
    // the bottom edge.
    int page = std::max(0, int(std::upper_bound(m_tops.begin(), m_tops.end(), top) - m_tops.begin()) - 1);

    std::map<int, Tile> kept;
    std::vector<int> shown;
    bool whole = true;
    for (; page < m_guide->PageCount() && m_tops[std::size_t(page)] < top + area.height(); ++page) {
        const QSizeF points = m_guide->PageSize(page);
        const QSize logical = GuideDocument::PixelSize(points, scale);
        // Pages narrower than the viewport are centred; wider ones start at the margin and scroll
        // sideways.
        const int x = std::max(Margin, (area.width() - logical.width()) / 2) - left;
        const QRect pageRect(QPoint(x, m_tops[std::size_t(page)] - top), logical);
        const QRect visible = pageRect & area;
        // A page wholly off to one side is not put in shown, so below it loses its tile and its
        // pending job.
        if (visible.isEmpty())
            continue;
        // The white goes first, so a page still waiting or drawn only in part shows as paper.
        painter.fillRect(visible, Qt::white);
        shown.push_back(page);
        // A failed page gets its reason instead of a drawing and is never requested again while
        // m_failed holds it; ShowGuide clears it.
        if (auto failed = m_failed.find(page); failed != m_failed.end()) {
            painter.setPen(Qt::black);
            painter.drawText(visible.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, failed->second);
            continue;
        }

        // A page that fits the pixel bound is drawn whole once and scrolled;
        // a larger one only where it shows.
        const QSize device = GuideDocument::PixelSize(points, pixelsPerPoint);
        QRect part(QPoint(0, 0), device);
        // Above the bound only the visible rectangle is asked for, converted to device pixels,
        // widened to whole pixels and clipped to the page.
        if (qint64(device.width()) * device.height() > GuideDocument::MostPixels) {
            const QRectF wanted(QPointF(visible.topLeft() - pageRect.topLeft()) * ratio, QSizeF(visible.size()) * ratio);
            part = wanted.toAlignedRect() & part;
        }
        auto found = m_tiles.find(page);
        // A tile is current only at the same device scale and covering the part needed now, so
        // scrolling within a whole-page tile asks for nothing.
        const bool current = found != m_tiles.end() && found->second.pixelsPerPoint == pixelsPerPoint
                             && found->second.part.contains(part);
        if (found != m_tiles.end()) {
            // The drawing at hand, scaled where it is of another zoom, until
            // the one asked for arrives.
            const Tile &tile = found->second;
            // The tile's part, in device pixels of its own scale, is brought to logical pixels. A
            // current tile meets device pixels one to one, so only a scaled one is smoothed.
            const double toLogical = scale / tile.pixelsPerPoint;
            const QRectF target(QPointF(pageRect.topLeft()) + QPointF(tile.part.topLeft()) * toLogical,
                                QSizeF(tile.part.size()) * toLogical);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, !current);
            painter.drawImage(target, tile.image);
            // Moved into kept: pages this loop does not reach lose their tiles when m_tiles is
            // replaced.
            kept.emplace(page, std::move(found->second));
        }
        if (!current) {
            whole = false;
            request(page, pixelsPerPoint, part);
        }
    }
    // Pages scrolled away give their pixels back, and nobody waits for them.
    m_tiles = std::move(kept);
    // Jobs for pages no longer on screen are cancelled, so a fast scroll does not leave the
    // workers drawing unseen pages.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (std::find(shown.begin(), shown.end(), it->first) == shown.end()) {
            m_workers->Cancel(it->second.ticket);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    // Only when every visible page had a current tile; failed pages count as drawn.
    if (whole)
        emit PagesPainted();
}

void GuideView::wheelEvent(QWheelEvent *event)
{
    // With Ctrl, any vertical delta is one zoom step about the pointer, whatever its size. The
    // event is consumed even at zero delta, so the area does not scroll.
    if (m_guide && (event->modifiers() & Qt::ControlModifier)) {
        const int steps = event->angleDelta().y();
        if (steps != 0)
            setScale(steps > 0 ? Scale() * ZoomStep : Scale() / ZoomStep, Fit::Free, event->position().toPoint());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void GuideView::keyPressEvent(QKeyEvent *event)
{
    // The first and the last page, as in any document viewer.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ControlModifier) {
        // Home and End, bare or with Ctrl, go to the top and bottom; other modifiers go to the
        // base class.
        if (event->key() == Qt::Key_Home) {
            verticalScrollBar()->setValue(0);
            return;
        }
        if (event->key() == Qt::Key_End) {
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void GuideView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // Built afresh on each right-click; while a text is shown the commands appear disabled.
    for (QAction *command : m_commands) {
        if (command)
            menu.addAction(command);
        else
            menu.addSeparator();
    }
    menu.exec(event->globalPos());
}

// Printer pages count from 1, the document's from 0; a fromPage of 0 means no range, so every page
// prints. A range 2..3 prints indices 1 and 2, and a toPage below fromPage prints fromPage alone.
void GuideView::Print(QPrinter &printer) const
{
    if (!m_guide)
        throw Error(QStringLiteral("印刷する番組表がありません"));
    int first = 1;
    int last = m_guide->PageCount();
    if (printer.fromPage() > 0) {
        first = std::max(first, printer.fromPage());
        last = std::min(last, std::max(printer.toPage(), first));
    }
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("印刷を始められません"));
    for (int page = first - 1; page < last; ++page) {
        // newPage only between pages: the first page needs none.
        if (page != first - 1 && !printer.newPage())
            throw Error(QStringLiteral("印刷を続けられません"));
        const QRect paper = painter.viewport();
        const QSizeF points = m_guide->PageSize(page);
        // The largest scale at which the page fits the paper both ways, keeping its shape.
        double pixelsPerPoint = std::min(paper.width() / points.width(), paper.height() / points.height());
        QSize size = GuideDocument::PixelSize(points, pixelsPerPoint);
        // Printer resolution, within the pixel bound of one rendering.
        const double pixels = double(size.width()) * size.height();
        double drawn = pixelsPerPoint;
        // Over the bound, the scale shrinks by the square root of the excess so width times height
        // comes out just under it: four times too many pixels halves the scale. 0.999 keeps it
        // below the bound rather than on it.
        if (pixels > GuideDocument::MostPixels)
            drawn *= std::sqrt(GuideDocument::MostPixels / pixels) * 0.999;
        // RenderNow waits for the drawing; it is then stretched into size, the paper-resolution
        // rectangle, so a reduced rendering still fills it.
        const QImage image =
            m_workers->RenderNow(m_guide, page, drawn, QRect(QPoint(0, 0), GuideDocument::PixelSize(points, drawn)));
        // Centred across the paper, aligned to its top.
        const QRect target(paper.topLeft() + QPoint((paper.width() - size.width()) / 2, 0), size);
        painter.drawImage(target, image);
    }
    if (!painter.end())
        throw Error(QStringLiteral("印刷を終えられません"));
}

// An existing file is truncated. A short write or a failed flush counts as failure and reports the
// file's error string.
void GuideView::SaveCopy(const QString &path) const
{
    if (!m_guide)
        throw Error(QStringLiteral("保存する番組表がありません"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("保存できません: ") + path + QStringLiteral(" (") + file.errorString() + u')');
    const QByteArray &bytes = m_guide->Bytes();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Error(QStringLiteral("保存できません: ") + path + QStringLiteral(" (") + file.errorString() + u')');
    file.close();
}

void GuideView::report(const QString &message)
{
    Application::ShowException(message);
}

void GuideView::PrintWithDialog()
{
    if (!m_guide)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_guide->FileName());
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("番組表の印刷"));
    // The dialog offers 1..PageCount, which Print reads back through fromPage and toPage.
    dialog.setMinMax(1, m_guide->PageCount());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Errors become a message here rather than leaving the slot.
    try {
        Print(printer);
    } catch (const Error &error) {
        report(error.message());
    }
}

void GuideView::SaveWithDialog()
{
    if (!m_guide)
        return;
    // Proposes the document's file name in the home directory; an empty path means the user
    // cancelled.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("番組表を保存"),
                                                      QDir::home().filePath(m_guide->FileName()),
                                                      QStringLiteral("PDF 文書 (*.pdf);;すべてのファイル (*)"));
    if (path.isEmpty())
        return;
    try {
        SaveCopy(path);
    } catch (const Error &error) {
        report(error.message());
    }
}

} // namespace platform

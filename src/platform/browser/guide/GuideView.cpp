/*
 * Shows a paged document in a scroll area, drawing pages from tiles that worker threads render and
 * adding a text layer for selection, find and links. ShowDocument and ShowMessage reset the tile
 * cache, the text model and the page layout together. Each paint draws whatever tiles are at hand
 * and requests the ones that are missing. Once every page in view is drawn at the current zoom,
 * readText asks the workers for one page's text at a time, and textArrived feeds it to the text
 * model and chains the next read. Pointer events turn viewport pixels into page points through the
 * layout and the scale, and m_reading holds the one pending text request, which is cancelled on
 * reset and on destruction.
 */
#include "platform/browser/guide/GuideView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

#include "platform/browser/guide/GuideViewAccessible.h"
#include "platform/browser/guide/PrintAndSave.h"
#include "platform/browser/text/TextLayer.h"
#include "platform/browser/worker/GuideDocument.h"

namespace platform {

namespace {

// Each zoom step multiplies or divides the scale by this. For example, two steps in from 1.0 give
// 1.5625, and one step out from there gives 1.25.
constexpr double ZoomStep = 1.25;
// The grey around the pages, as the engine's own viewer has it.
const QColor Surround(0x52, 0x56, 0x59);

// Matches, the current one and the selection, multiplied into the page so
// that the print stays black on them.
const QColor MatchColour(0xff, 0xe8, 0x3c);
const QColor CurrentColour(0xff, 0x96, 0x32);
const QColor SelectionColour(0x9c, 0xc4, 0xff);

// A message, in place of a document or of a page, keeps this far from the
// edges.
constexpr int MessageInset = 16;

// From a place ahead of the pointer, a match brought into view keeps this
// much room to the edges.
constexpr int RevealMargin = 24;

// Lists each page's size in document order for the layout. A null document gives an empty list, so
// the layout then has no pages.
std::vector<QSizeF> pageSizes(const GuideDocument *document)
{
    std::vector<QSizeF> sizes;
    for (int page = 0; document && page < document->PageCount(); ++page)
        sizes.push_back(document->PageSize(page));
    return sizes;
}

} // namespace

// The tile cache is handed a callback that repaints the viewport. Repainting is how a newly
// arrived tile reaches the screen, since paintEvent looks the tiles up again.
GuideView::GuideView(GuideWorkers *workers, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_workers(workers)
    , m_tiles(workers, this, [this] { viewport()->update(); })
{
    // A page is taller than it is wide: the bar is there anyway, and a bar
    // that came and went would change the width the page is fitted to.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    // paintEvent fills the whole viewport with Surround first, so Qt does not need to clear it
    // beforehand.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Arrow keys and plain wheel steps move 40 pixels at a time.
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
    // Where both bars show, the square between them would let the window's
    // green through.
    auto *corner = new QWidget(this);
    corner->setAutoFillBackground(true);
    corner->setPalette(style()->standardPalette());
    setCornerWidget(corner);

    // setShortcuts replaces the single key that addCommand set, so zoom in answers Ctrl+= and
    // Ctrl+; as well as the standard zoom-in keys.
    addCommand(QStringLiteral("拡大"), QKeySequence::ZoomIn, &GuideView::ZoomIn)
        ->setShortcuts(
            {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Semicolon)});
    addCommand(QStringLiteral("縮小"), QKeySequence::ZoomOut, &GuideView::ZoomOut);
    addCommand(QStringLiteral("幅に合わせる"), QKeySequence(Qt::CTRL | Qt::Key_0), &GuideView::FitWidth);
    addCommand(QStringLiteral("ページ全体を表示"), QKeySequence(Qt::CTRL | Qt::Key_9), &GuideView::FitPage);
    // A null entry becomes a separator in the context menu. The enabling loops skip it.
    m_commands.push_back(nullptr);
    addCommand(QStringLiteral("印刷..."), QKeySequence::Print, &GuideView::PrintWithDialog);
    addCommand(QStringLiteral("名前を付けて保存..."), QKeySequence::Save, &GuideView::SaveWithDialog);
    m_commands.push_back(nullptr);
    // m_copy is kept so that contextMenuEvent can grey it while nothing is selected.
    m_copy = addCommand(QStringLiteral("コピー"), QKeySequence::Copy, &GuideView::Copy);
    m_selectAll = addCommand(QStringLiteral("すべて選択"), QKeySequence::SelectAll, &GuideView::SelectAll);
    // The browser's own Ctrl+F opens the find bar wherever the focus is; in
    // the menu the same keys are only shown.
    m_find = new QAction(QStringLiteral("検索..."), this);
    // Unlike the addCommand actions, this action is never added to a widget, so its shortcut is
    // not live here. Triggering it from the menu emits FindRequested.
    m_find->setShortcut(QKeySequence::Find);
    connect(m_find, &QAction::triggered, this, &GuideView::FindRequested);
    m_commands.push_back(m_find);

    // The I-beam and the hand follow the pointer.
    viewport()->setMouseTracking(true);
    GuideViewAccessible::Install();
}

GuideView::~GuideView()
{
    // The pending text read's callback captures this, so it is cancelled before the view goes
    // away.
    if (m_reading && m_workers)
        m_workers->Cancel(*m_reading);
}

QAction *GuideView::addCommand(const QString &text, const QKeySequence &keys, void (GuideView::*slot)())
{
    auto *action = new QAction(text, this);
    action->setShortcut(keys);
    // With this context the keys fire only while the focus is in this view or its children. Each
    // action is also appended to m_commands in order, which is the menu's order.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    m_commands.push_back(action);
    return action;
}

void GuideView::ShowDocument(std::shared_ptr<GuideDocument> guide)
{
    m_document = std::move(guide);
    // m_document must be assigned before resetText, which sizes the text model from its page
    // count.
    m_tiles.Show(m_document);
    resetText();
    m_message.clear();
    m_layout.SetPages(pageSizes(m_document.get()));
    // A new document always starts fitted to width, and the layout's current free scale is passed
    // along with the fit.
    m_layout.SetFit(Fit::Width, m_layout.FreeScale());
    for (QAction *command : m_commands)
        if (command)
            command->setEnabled(true);
    // The layout and the scroll bar ranges are set before the values, so that the values of 0 are
    // not clamped against the previous document's range.
    layoutPages();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void GuideView::ShowMessage(const QString &text)
{
    // Without a document, paintEvent draws m_message on the grey, and zoom and most handlers
    // return early.
    m_document.reset();
    m_tiles.Show(nullptr);
    resetText();
    m_message = text;
    m_layout.SetPages({});
    // Every command, find included, is disabled while a message shows. ShowDocument enables them
    // again.
    for (QAction *command : m_commands)
        if (command)
            command->setEnabled(false);
    layoutPages();
    viewport()->update();
}

// --- layout and zoom ---

PageLayout::Viewport GuideView::shown() const
{
    // Combines the viewport size with the scroll offset. Every layout query takes this, so its
    // answers follow the current scroll.
    return {viewport()->size(), QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value())};
}

double GuideView::Scale() const
{
    return m_layout.Scale(shown());
}

void GuideView::layoutPages()
{
    m_layout.Layout(shown());
    rangeScrollBars();
}

// Each range is the content size less the viewport size, floored at 0. For example, content 3000
// tall in an 800-pixel viewport gives 0..2200 with a page step of 800.
void GuideView::rangeScrollBars()
{
    const QSize area = viewport()->size();
    const QSize content = m_layout.ContentSize();
    verticalScrollBar()->setRange(0, std::max(0, content.height() - area.height()));
    verticalScrollBar()->setPageStep(area.height());
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
}

// The layout returns the scroll position that keeps anchor over the same spot. The ranges are
// updated first, because setValue would otherwise clamp to the old content size.
void GuideView::zoom(double scale, Fit fit, QPoint anchor)
{
    if (!m_document)
        return;
    const QPoint scroll = m_layout.Zoom(fit, scale, anchor, shown());
    rangeScrollBars();
    horizontalScrollBar()->setValue(scroll.x());
    verticalScrollBar()->setValue(scroll.y());
    viewport()->update();
}

void GuideView::ZoomIn()
{
    // Keyboard and menu zooms keep the middle of the viewport in place.
    zoom(Scale() * ZoomStep, Fit::Free, viewport()->rect().center());
}

void GuideView::ZoomOut()
{
    zoom(Scale() / ZoomStep, Fit::Free, viewport()->rect().center());
}

void GuideView::FitWidth()
{
    zoom(m_layout.FreeScale(), Fit::Width, {});
}

void GuideView::FitPage()
{
    // The page at the top is the one fitted: bring it up whole.
    const int page = pageAt(0);
    // The page is looked up before zooming, because the zoom moves pages. A result at or past
    // PageCount leaves the scroll where zoom put it.
    zoom(m_layout.FreeScale(), Fit::Page, {});
    if (page < m_layout.PageCount())
        verticalScrollBar()->setValue(m_layout.Top(page) - PageLayout::Margin);
}

QRect GuideView::pageRect(int page) const
{
    return m_layout.PageRect(page, shown());
}

int GuideView::pageAt(int y) const
{
    return m_layout.PageAt(y, shown());
}

// Returns the page at y = m_obscuredTop, the row that BringIntoView and activate also treat as the
// top of the view.
int GuideView::topPage() const
{
    return pageAt(m_obscuredTop);
}

// Converts a viewport point to page points by subtracting the page's origin and dividing by the
// scale. For example, at scale 2 with the page at (100,50), the point (300,250) gives (100,100). A
// point outside the page gives nothing.
std::optional<QPointF> GuideView::onPage(int page, QPoint point) const
{
    const QRect area = pageRect(page);
    if (!area.contains(point))
        return std::nullopt;
    return QPointF(point - area.topLeft()) / Scale();
}

QRect GuideView::ViewportArea(int page, const QRectF &points) const
{
    // This is the inverse of onPage: points are scaled and offset by the page origin, then aligned
    // outward to whole pixels. It gives an empty rect without a document or for a page out of
    // range.
    if (!m_document || page < 0 || page >= m_document->PageCount())
        return {};
    const QRect area = pageRect(page);
    const double scale = Scale();
    return QRectF(QPointF(area.topLeft()) + points.topLeft() * scale, points.size() * scale).toAlignedRect();
}

void GuideView::BringIntoView(int page, const QRectF &points)
{
    if (!m_document || points.isNull())
        return;
    const QRect area = ViewportArea(page, points);
    const int top = m_obscuredTop;
    const int bottom = viewport()->height();
    // The view scrolls only when the area comes within RevealMargin of the band between
    // m_obscuredTop and the bottom, and then it centres the area in that band. For example, with
    // top 40, height 800 and an area centred at y 900, the scroll moves by 900 - 420 = 480.
    if (area.top() < top + RevealMargin || area.bottom() > bottom - RevealMargin)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + area.center().y() - (top + bottom) / 2);
    const int width = viewport()->width();
    if (area.left() < RevealMargin || area.right() > width - RevealMargin)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + area.center().x() - width / 2);
}

void GuideView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new size can change the scale under Fit::Width or Fit::Page, so the pages are laid out
    // again.
    layoutPages();
}

// --- painting ---

void GuideView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    painter.fillRect(area, Surround);
    if (!m_document) {
        painter.setPen(Qt::white);
        painter.drawText(area.adjusted(MessageInset, MessageInset, -MessageInset, -MessageInset),
                         Qt::AlignCenter | Qt::TextWordWrap, m_message);
        return;
    }

    const double scale = Scale();
    const double ratio = viewport()->devicePixelRatioF();
    // The device pixel ratio is included, so tiles match physical pixels. For example, scale 1.5
    // at ratio 2 asks for 3 pixels per point.
    const double pixelsPerPoint = scale * ratio;
    const int top = verticalScrollBar()->value();

    std::vector<int> drawn;
    std::vector<int> shownPages;
    bool whole = true;
    // Starts at the page under the top edge and stops once a page's top, in content coordinates,
    // lies below the bottom of the view.
    for (int page = pageAt(0); page < m_document->PageCount() && m_layout.Top(page) < top + area.height(); ++page) {
        const QSizeF points = m_document->PageSize(page);
        const QRect pageRect = this->pageRect(page);
        const QRect visible = pageRect & area;
        if (visible.isEmpty())
            continue;
        painter.fillRect(visible, Qt::white);
        shownPages.push_back(page);
        // A page that failed to render shows its error text. It requests no tile and does not
        // clear whole.
        if (auto failed = FailedPages().find(page); failed != FailedPages().end()) {
            painter.setPen(Qt::black);
            painter.drawText(visible.adjusted(MessageInset, MessageInset, -MessageInset, -MessageInset),
                             Qt::AlignCenter | Qt::TextWordWrap, failed->second);
            continue;
        }

        // A page that fits the pixel bound is drawn whole once and scrolled;
        // a larger one only where it shows.
        const QSize device = GuideDocument::PixelSize(points, pixelsPerPoint);
        QRect part(QPoint(0, 0), device);
        // The product is taken in qint64 so a large page cannot overflow int. Above MostPixels,
        // only the visible part is asked for, in device pixels from the page's origin and clipped
        // to the page.
        if (qint64(device.width()) * device.height() > GuideDocument::MostPixels) {
            const QRectF wanted(QPointF(visible.topLeft() - pageRect.topLeft()) * ratio,
                                QSizeF(visible.size()) * ratio);
            part = wanted.toAlignedRect() & part;
        }
        const TileCache::Tile *tile = m_tiles.Find(page);
        // A tile is current only at exactly this pixels-per-point and when it covers the part
        // needed. Anything else is drawn scaled and smoothed, and a new tile is requested.
        const bool current = tile && tile->pixelsPerPoint == pixelsPerPoint && tile->part.contains(part);
        if (tile) {
            // The drawing at hand, scaled where it is of another zoom, until
            // the one asked for arrives.
            const double toLogical = scale / tile->pixelsPerPoint;
            const QRectF target(QPointF(pageRect.topLeft()) + QPointF(tile->part.topLeft()) * toLogical,
                                QSizeF(tile->part.size()) * toLogical);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, !current);
            painter.drawImage(target, tile->image);
            drawn.push_back(page);
        }
        paintText(painter, page, pageRect, scale);
        if (!current) {
            whole = false;
            m_tiles.Request(page, pixelsPerPoint, part);
        }
    }
    // Pages scrolled away give their pixels back, and nobody waits for them.
    m_tiles.Retain(drawn, shownPages);
    // whole holds only when every page in view has a current tile or an error. Only then does the
    // text reading start, so text waits behind the drawing.
    if (whole) {
        emit PagesPainted();
        // The text is read once what shows is drawn.
        readText();
    }
}

void GuideView::paintText(QPainter &painter, int page, QRect pageRect, double scale) const
{
    // Nothing is painted on a page whose text is not read yet. The boxes are in page points, so
    // they are scaled and offset like tiles.
    const TextModel::Layer *layer = m_text.Read(page);
    if (!layer)
        return;
    const auto fill = [&](const QList<QRectF> &boxes, const QColor &colour) {
        for (const QRectF &box : boxes)
            painter.fillRect(QRectF(QPointF(pageRect.topLeft()) + box.topLeft() * scale, box.size() * scale), colour);
    };
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    fill(m_text.SelectionBoxes(page), SelectionColour);
    const int index = m_text.CurrentMatch();
    // NoMatch means there is no current match, so every match on the page gets MatchColour.
    const Match *current = index != NoMatch ? &m_text.Matches()[std::size_t(index)] : nullptr;
    for (const TextRange &range : layer->matches) {
        const bool isCurrent = current && current->page == page && current->range == range;
        fill(m_text.Boxes(page, range), isCurrent ? CurrentColour : MatchColour);
    }
    painter.restore();
}

// --- keys, wheel and menu ---

void GuideView::wheelEvent(QWheelEvent *event)
{
    if (m_document && (event->modifiers() & Qt::ControlModifier)) {
        // Only the sign of the vertical delta matters: each event zooms one step about the
        // pointer, however far the wheel turned. The event is accepted even with a zero delta, so
        // Ctrl+wheel never scrolls.
        const int steps = event->angleDelta().y();
        if (steps != 0)
            zoom(steps > 0 ? Scale() * ZoomStep : Scale() / ZoomStep, Fit::Free, event->position().toPoint());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void GuideView::keyPressEvent(QKeyEvent *event)
{
    // The first and the last page, as in any document viewer.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ControlModifier) {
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
    // Greyed in the menu while nothing is selected; Ctrl+C stays for later.
    m_copy->setEnabled(m_document && !SelectedText().isEmpty());
    QMenu menu(this);
    for (QAction *command : m_commands) {
        if (command)
            menu.addAction(command);
        else
            menu.addSeparator();
    }
    menu.exec(event->globalPos());
    // After the menu closes, Copy is enabled whenever a document shows. Copy itself does nothing
    // on an empty selection.
    m_copy->setEnabled(m_document != nullptr);
}

// --- print and save ---

void GuideView::Print(QPrinter &printer) const
{
    // Printing draws through the workers, while saving needs only the document. Both receive the
    // shared pointer, which may be null.
    PrintGuide(m_workers, m_document, printer);
}

void GuideView::SaveCopy(const QString &path) const
{
    SaveGuide(m_document, path);
}

void GuideView::PrintWithDialog()
{
    PrintGuideWithDialog(this, m_workers, m_document);
}

void GuideView::SaveWithDialog()
{
    SaveGuideWithDialog(this, m_document);
}

// --- the text layer ---

void GuideView::resetText()
{
    // Cancels the pending read before the model is reset, so that no answer lands in the new
    // state. Drag and pressed-link state are dropped with it.
    if (m_reading && m_workers)
        m_workers->Cancel(*m_reading);
    m_reading.reset();
    m_text.Reset(m_document ? m_document->PageCount() : 0);
    m_dragging = false;
    m_pressedLink.reset();
}

bool GuideView::TextComplete() const
{
    return m_document && m_text.Complete();
}

// One page at a time, in the order the text model gives. The workers answer
// a page read before from the document at once.
void GuideView::readText()
{
    // Only one read is in flight at a time. The text model picks the next page from the top page
    // and the first page below the view.
    if (!m_document || !m_workers || m_reading || TextComplete())
        return;
    const std::optional<int> page = m_text.NextToRead(topPage(), m_layout.FirstPageBelow(shown()));
    if (!page)
        return;
    m_reading = m_workers->Text(m_document, *page, this,
                                [this, document = std::weak_ptr<GuideDocument>(m_document),
                                 page = *page](std::shared_ptr<const PageText> text, const QString &) {
                                    // An answer for a document that has since been replaced is
                                    // dropped. resetText has already cleared m_reading for it.
                                    if (document.lock() != m_document)
                                        return;
                                    m_reading.reset();
                                    // A page that cannot be read has no text;
                                    // the others still can be found.
                                    textArrived(page, text ? std::move(text) : std::make_shared<const PageText>());
                                });
}

void GuideView::textArrived(int page, std::shared_ptr<const PageText> text)
{
    // Reading starts from the top of the view. When added is false, nothing changes and no further
    // read is chained.
    const TextModel::Arrival arrival = m_text.Add(page, std::move(text), {topPage(), 0, 0});
    if (!arrival.added)
        return;
    if (m_text.Finding()) {
        if (arrival.currentChanged)
            showCurrent();
        findChanged();
    }
    if (m_text.AllSelected())
        publishSelection();
    GuideViewAccessible::TextRead(this);
    viewport()->update();
    emit TextRead();
    // Drawings come first, unless the user waits for the text.
    if (PendingRenderings() == 0 || m_text.Finding() || m_text.PendingReveal() || m_text.AllSelected())
        readText();
}

QString GuideView::ReadableText() const
{
    // ReadableText, OffsetOf and PlaceOf all pass topPage() to the text model.
    return m_text.ReadableText(topPage());
}

int GuideView::OffsetOf(TextPlace place) const
{
    return m_text.OffsetOf(place, topPage());
}

GuideView::TextPlace GuideView::PlaceOf(int offset) const
{
    return m_text.PlaceOf(offset, topPage());
}

// --- find ---

void GuideView::findChanged()
{
    // Sends the current match index, or NoMatch, with the number of matches found so far.
    emit FindChanged(m_text.CurrentMatch(), int(m_text.Matches().size()));
}

void GuideView::showCurrent()
{
    // Callers reach this only with a current match, which is used as an index into Matches.
    const int current = m_text.CurrentMatch();
    BringIntoView(m_text.Matches()[std::size_t(current)].page, m_text.MatchBox(current));
    viewport()->update();
}

void GuideView::Find(const QString &query)
{
    // The search starts from the top of the view. Matches on unread pages arrive through
    // textArrived, which keeps reading while a find is on.
    m_text.Find(query, {topPage(), 0, 0});
    if (m_text.CurrentMatch() != NoMatch)
        showCurrent();
    readText();
    viewport()->update();
    findChanged();
}

void GuideView::FindNext()
{
    if (!m_text.Next())
        return;
    showCurrent();
    findChanged();
}

void GuideView::FindPrevious()
{
    if (!m_text.Previous())
        return;
    showCurrent();
    findChanged();
}

void GuideView::ClearFind()
{
    // FindChanged is emitted only when there was a find to clear.
    const bool had = m_text.ClearFind();
    viewport()->update();
    if (had)
        emit FindChanged(NoMatch, 0);
}

QRect GuideView::MatchArea(int index) const
{
    if (index < 0 || std::size_t(index) >= m_text.Matches().size())
        return {};
    return ViewportArea(m_text.Matches()[std::size_t(index)].page, m_text.MatchBox(index));
}

bool GuideView::RevealMatch(const QString &query, int page, qsizetype run, qsizetype begin)
{
    if (!m_document || page < 0 || page >= m_document->PageCount() || TextQuery(query).IsEmpty())
        return false;
    // A different query starts a new find first, so that the reveal applies to that query's
    // matches.
    if (query != m_text.Query())
        Find(query);
    m_text.RevealAt({page, run, begin});
    // When the page's text is not read yet, reading goes on and the call counts as done.
    // textArrived keeps reading while a reveal is pending.
    if (!m_text.Read(page)) {
        readText();
        return true;
    }
    if (!m_text.ApplyReveal())
        return false;
    showCurrent();
    findChanged();
    return true;
}

// --- selection ---

void GuideView::Select(TextPlace anchor, TextPlace focus)
{
    m_text.Select(anchor, focus);
    selectionChanged();
    // Every selection set from outside is also offered for middle-button pasting.
    publishSelection();
}

void GuideView::SelectAll()
{
    if (!m_document)
        return;
    m_text.SelectAll();
    selectionChanged();
    publishSelection();
    // Reading continues, and textArrived publishes the selection again as each page's text arrives
    // while all is selected.
    readText();
}

void GuideView::ClearSelection()
{
    m_text.ClearSelection();
    selectionChanged();
}

void GuideView::Copy()
{
    const QString text = SelectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

// As X programs do: what is selected can be pasted with the middle button.
void GuideView::publishSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Nothing is published on platforms without a selection clipboard, and an empty selection
    // keeps the previous one.
    if (!clipboard->supportsSelection())
        return;
    const QString text = SelectedText();
    if (!text.isEmpty())
        clipboard->setText(text, QClipboard::Selection);
}

void GuideView::selectionChanged()
{
    viewport()->update();
    GuideViewAccessible::SelectionChanged(this);
}

// --- the pointer ---

GuideView::TextPlace GuideView::PlaceAt(QPoint point) const
{
    if (!m_document)
        return {};
    // Unlike onPage, this does not require the point to lie on the page, so a drag past a page's
    // edge still gives a place.
    const int page = pageAt(point.y());
    return m_text.PlaceAt(page, QPointF(point - pageRect(page).topLeft()) / Scale());
}

bool GuideView::overText(QPoint point) const
{
    const int page = pageAt(point.y());
    // A page whose text is not read yet has no text under the pointer.
    if (!m_text.Read(page))
        return false;
    const std::optional<QPointF> at = onPage(page, point);
    return at && m_text.OverText(page, *at);
}

std::optional<GuideView::PageLink> GuideView::linkAt(QPoint point) const
{
    if (!m_document)
        return std::nullopt;
    const int page = pageAt(point.y());
    if (!m_text.Read(page))
        return std::nullopt;
    const std::optional<QPointF> at = onPage(page, point);
    if (!at)
        return std::nullopt;
    // The link is identified by its page and its index in that page's links. mouseReleaseEvent
    // compares these pairs.
    const std::optional<qsizetype> index = m_text.LinkAt(page, *at);
    if (!index)
        return std::nullopt;
    return PageLink{page, *index};
}

void GuideView::activate(const GuideLink &link)
{
    // An address goes out to the browser, which decides where it leads. A link without one is a
    // jump within the document.
    if (!link.address.isEmpty()) {
        emit LinkActivated(QUrl(link.address, QUrl::TolerantMode));
        return;
    }
    if (!m_document || link.page < 0 || link.page >= m_document->PageCount())
        return;
    const int height = GuideDocument::PixelSize(m_document->PageSize(link.page), Scale()).height();
    // top is a fraction of the page height, clamped to 0..1. For example, with the page top at
    // 2000, top 0.5 and a height of 1000, the view scrolls to 2500 less Margin and m_obscuredTop.
    const double top = std::clamp(link.top, 0.0, 1.0);
    verticalScrollBar()->setValue(m_layout.Top(link.page) + int(top * height) - PageLayout::Margin - m_obscuredTop);
}

void GuideView::mousePressEvent(QMouseEvent *event)
{
    if (!m_document || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    m_pressedAt = at;
    // A press on a link only remembers it. Release activates it, and a drag turns it into a
    // selection.
    if (const std::optional<PageLink> link = linkAt(at)) {
        m_pressedLink = link;
        return;
    }
    const TextPlace place = PlaceAt(at);
    // Shift extends the selection from the existing anchor; otherwise a new one starts at the
    // place pressed.
    m_text.Select(event->modifiers() & Qt::ShiftModifier ? m_text.Anchor() : place, place);
    m_dragging = true;
    selectionChanged();
}

void GuideView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_document) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // The drag is measured from the press point, so the selection starts where the button went
    // down, not where the pointer is now.
    if (m_pressedLink && (event->buttons() & Qt::LeftButton)
        && (at - m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        // A drag that starts on a link selects.
        m_pressedLink.reset();
        const TextPlace place = PlaceAt(m_pressedAt);
        m_text.Select(place, place);
        m_dragging = true;
    }
    if (m_dragging) {
        // Dragged beyond an edge, the view scrolls along.
        if (at.y() < 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + at.y());
        else if (at.y() > viewport()->height())
            verticalScrollBar()->setValue(verticalScrollBar()->value() + at.y() - viewport()->height());
        m_text.MoveFocus(PlaceAt(at));
        selectionChanged();
        return;
    }
    const Qt::CursorShape shape =
        linkAt(at) ? Qt::PointingHandCursor : (overText(at) ? Qt::IBeamCursor : Qt::ArrowCursor);
    // The cursor is set only when its shape changes.
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
}

void GuideView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_document || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    if (m_pressedLink) {
        const PageLink pressed = *m_pressedLink;
        m_pressedLink.reset();
        // The link fires only when the button is released over the same link it was pressed on.
        if (linkAt(event->position().toPoint()) == pressed)
            activate(*m_text.Link(pressed.page, pressed.index));
        return;
    }
    if (m_dragging) {
        m_dragging = false;
        // A finished drag offers its selection for middle-button pasting.
        publishSelection();
    }
}

void GuideView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    // Double clicks on links, off text or without a document go to the scroll area.
    if (!m_document || event->button() != Qt::LeftButton || linkAt(at) || !overText(at)) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // A cell's programme, a heading: the whole run.
    if (!m_text.SelectRun(PlaceAt(at)))
        return;
    m_dragging = false;
    selectionChanged();
    publishSelection();
}

bool GuideView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && m_document) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (const std::optional<PageLink> found = linkAt(help->pos())) {
            const GuideLink &link = *m_text.Link(found->page, found->index);
            // The tooltip is tied to the link's area in the viewport, so it hides when the pointer
            // leaves the link. Links within the document show their page number counted from 1.
            const QRect shown = ViewportArea(found->page, link.area.normalized());
            QToolTip::showText(help->globalPos(),
                               link.address.isEmpty() ? QStringLiteral("%1 ページへ").arg(link.page + 1) : link.address,
                               viewport(), shown);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        // The event is handled either way, so the scroll area shows no tooltip of its own.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace platform

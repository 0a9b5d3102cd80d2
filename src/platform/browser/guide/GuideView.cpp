#include "platform/browser/guide/GuideView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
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
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/text/TextLayer.h"

namespace platform {

namespace {

constexpr int Margin = 8;
constexpr int Gap = 8;
constexpr double ZoomStep = 1.25;
// The grey around the pages, as the engine's own viewer has it.
const QColor Surround(0x52, 0x56, 0x59);

int clampInt(qint64 value)
{
    return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX / 2));
}

// Matches, the current one and the selection, multiplied into the page so
// that the print stays black on them.
const QColor MatchColour(0xff, 0xe8, 0x3c);
const QColor CurrentColour(0xff, 0x96, 0x32);
const QColor SelectionColour(0x9c, 0xc4, 0xff);

// From a place ahead of the pointer, a match brought into view keeps this
// much room to the edges.
constexpr int RevealMargin = 24;

// How far a point is from a box, a step up or down costing more than one
// along the line, so that the pointer picks from its own line.
double distance(const QRectF &box, QPointF point)
{
    const double dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
    const double dy = std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
    return dx * dx + 4 * dy * dy;
}

// The boxes of units [begin, end) of a run, joined along each line.
QList<QRectF> spans(const TextRun &run, qsizetype begin, qsizetype end)
{
    QList<QRectF> out;
    begin = std::clamp<qsizetype>(begin, 0, run.boxes.size());
    end = std::clamp<qsizetype>(end, begin, run.boxes.size());
    for (qsizetype i = begin; i < end; ++i) {
        const QRectF box = run.boxes[i];
        // A line break marks the end of its line and covers nothing.
        if (run.text.at(i) == u'\n' || box.isEmpty())
            continue;
        if (!out.isEmpty()) {
            QRectF &last = out.last();
            const double overlap = std::min(last.bottom(), box.bottom()) - std::max(last.top(), box.top());
            if (overlap > 0.5 * std::min(last.height(), box.height()) && box.left() <= last.right() + box.height()
                && box.right() >= last.left() - box.height()) {
                last = last.united(box);
                continue;
            }
        }
        out.append(box);
    }
    return out;
}

QRectF united(const QList<QRectF> &boxes)
{
    QRectF all;
    for (const QRectF &box : boxes)
        all = all.isNull() ? box : all.united(box);
    return all;
}

// The units of run (page, run) within [from, to), or begin >= end when none.
std::pair<qsizetype, qsizetype> within(const GuideView::TextPlace &from, const GuideView::TextPlace &to, int page,
                                       qsizetype run, qsizetype length)
{
    const auto key = std::pair(page, run);
    const auto start = std::pair(from.page, from.run);
    const auto stop = std::pair(to.page, to.run);
    if (start > key || stop < key)
        return {0, 0};
    qsizetype begin = 0;
    qsizetype end = length;
    if (start == key)
        begin = std::clamp<qsizetype>(from.unit, 0, length);
    if (stop == key)
        end = std::clamp<qsizetype>(to.unit, 0, length);
    return {begin, end};
}

} // namespace

// What a screen reader reads of the view: the guide's text, read-only, with
// the selection and where each character shows.
class GuideViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit GuideViewAccessible(GuideView *view)
        : QAccessibleWidget(view, QAccessible::Document, QStringLiteral("番組表"))
    {
    }

    static QAccessibleInterface *create(const QString &className, QObject *object)
    {
        if (className == QLatin1String(GuideView::staticMetaObject.className()))
            if (auto *view = qobject_cast<GuideView *>(object))
                return new GuideViewAccessible(view);
        return nullptr;
    }

    GuideView *view() const { return static_cast<GuideView *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        state.focusable = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return QStringLiteral("番組表");
        if (kind == QAccessible::Description && !view()->Document())
            return view()->Message();
        return QAccessibleWidget::text(kind);
    }

    void selection(int index, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (index != 0 || selectionCount() == 0)
            return;
        const auto [from, to] = std::minmax(view()->m_anchor, view()->m_focus);
        *startOffset = view()->offsetOf(from);
        *endOffset = view()->offsetOf(to);
    }
    int selectionCount() const override
    {
        const auto [from, to] = std::minmax(view()->m_anchor, view()->m_focus);
        return view()->offsetOf(from) < view()->offsetOf(to) ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { view()->ClearSelection(); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        view()->Select(view()->placeOf(startOffset), view()->placeOf(endOffset));
    }
    int cursorPosition() const override { return view()->offsetOf(view()->m_focus); }
    void setCursorPosition(int position) override
    {
        const GuideView::TextPlace place = view()->placeOf(position);
        view()->Select(place, place);
    }
    QString text(int startOffset, int endOffset) const override
    {
        const QString &all = view()->readable().text;
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(view()->readable().text.size()); }
    QRect characterRect(int offset) const override
    {
        const GuideView::TextPlace place = view()->placeOf(offset);
        const GuideView::Layer *layer = view()->layer(place.page);
        if (!layer || place.run >= layer->text->text.Runs().size())
            return {};
        const TextRun &run = layer->text->text.Runs()[place.run];
        if (place.unit >= run.boxes.size())
            return {};
        const QRect local = view()->ViewportArea(place.page, run.boxes[place.unit]);
        return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return view()->offsetOf(view()->placeAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        const GuideView::TextPlace from = view()->placeOf(startIndex);
        const GuideView::TextPlace to = view()->placeOf(std::max(startIndex, endIndex));
        const GuideView::Layer *layer = view()->layer(from.page);
        if (!layer || from.run >= layer->text->text.Runs().size())
            return;
        const TextRun &run = layer->text->text.Runs()[from.run];
        const qsizetype end = to.page == from.page && to.run == from.run ? to.unit : run.text.size();
        const QRectF area = united(spans(run, from.unit, std::max(end, from.unit + 1)));
        if (!area.isNull())
            view()->bringIntoView(from.page, area);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        Q_UNUSED(offset)
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
};

GuideView::GuideView(GuideWorkers *workers, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_workers(workers)
{
    // A page is taller than it is wide: the bar is there anyway, and a bar
    // that came and went would change the width the page is fitted to.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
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

    addCommand(QStringLiteral("拡大"), QKeySequence::ZoomIn, &GuideView::ZoomIn)
        ->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal),
                        QKeySequence(Qt::CTRL | Qt::Key_Semicolon)});
    addCommand(QStringLiteral("縮小"), QKeySequence::ZoomOut, &GuideView::ZoomOut);
    addCommand(QStringLiteral("幅に合わせる"), QKeySequence(Qt::CTRL | Qt::Key_0), &GuideView::FitWidth);
    addCommand(QStringLiteral("ページ全体を表示"), QKeySequence(Qt::CTRL | Qt::Key_9), &GuideView::FitPage);
    m_commands.push_back(nullptr);
    addCommand(QStringLiteral("印刷..."), QKeySequence::Print, &GuideView::PrintWithDialog);
    addCommand(QStringLiteral("名前を付けて保存..."), QKeySequence::Save, &GuideView::SaveWithDialog);
    m_commands.push_back(nullptr);
    m_copy = addCommand(QStringLiteral("コピー"), QKeySequence::Copy, &GuideView::Copy);
    m_selectAll = addCommand(QStringLiteral("すべて選択"), QKeySequence::SelectAll, &GuideView::SelectAll);
    // The browser's own Ctrl+F opens the find bar wherever the focus is; in
    // the menu the same keys are only shown.
    m_find = new QAction(QStringLiteral("検索..."), this);
    m_find->setShortcut(QKeySequence::Find);
    connect(m_find, &QAction::triggered, this, &GuideView::FindRequested);
    m_commands.push_back(m_find);

    // The I-beam and the hand follow the pointer.
    viewport()->setMouseTracking(true);
    static const bool accessible = [] {
        QAccessible::installFactory(&GuideViewAccessible::create);
        return true;
    }();
    Q_UNUSED(accessible)
}

GuideView::~GuideView()
{
    dropRequests();
    if (m_reading && m_workers)
        m_workers->Cancel(m_reading);
}

void GuideView::dropRequests()
{
    for (const auto &[page, pending] : m_pending)
        if (m_workers)
            m_workers->Cancel(pending.ticket);
    m_pending.clear();
}

void GuideView::request(int page, double pixelsPerPoint, QRect part)
{
    auto found = m_pending.find(page);
    if (found != m_pending.end()) {
        if (found->second.pixelsPerPoint == pixelsPerPoint && found->second.part == part)
            return;
        m_workers->Cancel(found->second.ticket);
        m_pending.erase(found);
    }
    const std::shared_ptr<GuideDocument> guide = m_document;
    const GuideWorkers::Ticket ticket = m_workers->Render(
        guide, page, pixelsPerPoint, part, this,
        [this, document = std::weak_ptr<GuideDocument>(guide), page, pixelsPerPoint, part](QImage image,
                                                                                           QString failure) {
            if (document.lock() != m_document)
                return;
            auto pending = m_pending.find(page);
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

void GuideView::ShowDocument(std::shared_ptr<GuideDocument> guide)
{
    dropRequests();
    resetText();
    keepDrawings();
    m_document = std::move(guide);
    m_layers.resize(std::size_t(m_document ? m_document->PageCount() : 0));
    m_message.clear();
    m_tiles.clear();
    // A guide walked back to shows at once from what was drawn of it.
    for (auto it = m_recent.begin(); it != m_recent.end(); ++it) {
        if (it->first.lock() == m_document) {
            m_tiles = std::move(it->second);
            m_recent.erase(it);
            break;
        }
    }
    m_failed.clear();
    m_fit = Fit::Width;
    for (QAction *command : m_commands)
        if (command)
            command->setEnabled(true);
    layoutPages();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void GuideView::keepDrawings()
{
    if (!m_document || m_tiles.empty())
        return;
    std::erase_if(m_recent, [this](const auto &recent) {
        const std::shared_ptr<GuideDocument> document = recent.first.lock();
        return !document || document == m_document;
    });
    m_recent.emplace_front(m_document, std::move(m_tiles));
    while (m_recent.size() > KeptDrawings)
        m_recent.pop_back();
}

void GuideView::ShowMessage(const QString &text)
{
    dropRequests();
    resetText();
    keepDrawings();
    m_document.reset();
    m_message = text;
    m_tiles.clear();
    m_failed.clear();
    for (QAction *command : m_commands)
        if (command)
            command->setEnabled(false);
    layoutPages();
    viewport()->update();
}

double GuideView::Scale() const
{
    if (!m_document)
        return 1.0;
    if (m_fit == Fit::Free)
        return m_freeScale;
    double widest = 0;
    for (int i = 0; i < m_document->PageCount(); ++i)
        widest = std::max(widest, m_document->PageSize(i).width());
    const QSize area = viewport()->size();
    double scale = (area.width() - 2 * Margin) / widest;
    if (m_fit == Fit::Page) {
        const int page = m_tops.empty()
                             ? 0
                             : int(std::upper_bound(m_tops.begin(), m_tops.end(), verticalScrollBar()->value())
                                   - m_tops.begin())
                                   - 1;
        scale = std::min(scale, (area.height() - 2 * Margin) / m_document->PageSize(std::max(0, page)).height());
    }
    return std::clamp(scale, LeastScale / 4, MostScale);
}

void GuideView::layoutPages()
{
    m_tops.clear();
    if (!m_document) {
        m_contentHeight = m_contentWidth = 0;
    } else {
        const double scale = Scale();
        qint64 top = Margin;
        qint64 widest = 0;
        for (int i = 0; i < m_document->PageCount(); ++i) {
            const QSize size = GuideDocument::PixelSize(m_document->PageSize(i), scale);
            m_tops.push_back(clampInt(top));
            top += size.height() + Gap;
            widest = std::max<qint64>(widest, size.width());
        }
        m_contentHeight = clampInt(top - Gap + Margin);
        m_contentWidth = clampInt(widest + 2 * Margin);
    }
    const QSize area = viewport()->size();
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - area.height()));
    verticalScrollBar()->setPageStep(area.height());
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
}

void GuideView::setScale(double scale, Fit fit, QPoint anchor)
{
    if (!m_document)
        return;
    const double before = Scale();
    m_fit = fit;
    m_freeScale = std::clamp(scale, LeastScale, MostScale);
    const double ratio = Scale() / before;
    const double x = (horizontalScrollBar()->value() + anchor.x()) * ratio - anchor.x();
    const double y = (verticalScrollBar()->value() + anchor.y()) * ratio - anchor.y();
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
    setScale(m_freeScale, Fit::Width, {});
}

void GuideView::FitPage()
{
    // The page at the top is the one fitted: bring it up whole.
    const int value = verticalScrollBar()->value();
    int page = 0;
    if (!m_tops.empty())
        page = std::max(0, int(std::upper_bound(m_tops.begin(), m_tops.end(), value) - m_tops.begin()) - 1);
    setScale(m_freeScale, Fit::Page, {});
    if (page < int(m_tops.size()))
        verticalScrollBar()->setValue(m_tops[std::size_t(page)] - Margin);
}

void GuideView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutPages();
}

void GuideView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    painter.fillRect(area, Surround);
    if (!m_document) {
        painter.setPen(Qt::white);
        painter.drawText(area.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, m_message);
        return;
    }

    const double scale = Scale();
    const double ratio = viewport()->devicePixelRatioF();
    const double pixelsPerPoint = scale * ratio;
    const int top = verticalScrollBar()->value();
    int page = std::max(0, int(std::upper_bound(m_tops.begin(), m_tops.end(), top) - m_tops.begin()) - 1);

    std::map<int, Tile> kept;
    std::vector<int> shown;
    bool whole = true;
    for (; page < m_document->PageCount() && m_tops[std::size_t(page)] < top + area.height(); ++page) {
        const QSizeF points = m_document->PageSize(page);
        const QRect pageRect = this->pageRect(page);
        const QRect visible = pageRect & area;
        if (visible.isEmpty())
            continue;
        painter.fillRect(visible, Qt::white);
        shown.push_back(page);
        if (auto failed = m_failed.find(page); failed != m_failed.end()) {
            painter.setPen(Qt::black);
            painter.drawText(visible.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, failed->second);
            continue;
        }

        // A page that fits the pixel bound is drawn whole once and scrolled;
        // a larger one only where it shows.
        const QSize device = GuideDocument::PixelSize(points, pixelsPerPoint);
        QRect part(QPoint(0, 0), device);
        if (qint64(device.width()) * device.height() > GuideDocument::MostPixels) {
            const QRectF wanted(QPointF(visible.topLeft() - pageRect.topLeft()) * ratio, QSizeF(visible.size()) * ratio);
            part = wanted.toAlignedRect() & part;
        }
        auto found = m_tiles.find(page);
        const bool current = found != m_tiles.end() && found->second.pixelsPerPoint == pixelsPerPoint
                             && found->second.part.contains(part);
        if (found != m_tiles.end()) {
            // The drawing at hand, scaled where it is of another zoom, until
            // the one asked for arrives.
            const Tile &tile = found->second;
            const double toLogical = scale / tile.pixelsPerPoint;
            const QRectF target(QPointF(pageRect.topLeft()) + QPointF(tile.part.topLeft()) * toLogical,
                                QSizeF(tile.part.size()) * toLogical);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, !current);
            painter.drawImage(target, tile.image);
            kept.emplace(page, std::move(found->second));
        }
        paintLayer(painter, page, pageRect, scale);
        if (!current) {
            whole = false;
            request(page, pixelsPerPoint, part);
        }
    }
    // Pages scrolled away give their pixels back, and nobody waits for them.
    m_tiles = std::move(kept);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (std::find(shown.begin(), shown.end(), it->first) == shown.end()) {
            m_workers->Cancel(it->second.ticket);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (whole) {
        emit PagesPainted();
        // The text is read once what shows is drawn.
        readText();
    }
}

void GuideView::wheelEvent(QWheelEvent *event)
{
    if (m_document && (event->modifiers() & Qt::ControlModifier)) {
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
    m_copy->setEnabled(m_document != nullptr);
}

void GuideView::Print(QPrinter &printer) const
{
    if (!m_document)
        throw Error(QStringLiteral("印刷する番組表がありません"));
    int first = 1;
    int last = m_document->PageCount();
    if (printer.fromPage() > 0) {
        first = std::max(first, printer.fromPage());
        last = std::min(last, std::max(printer.toPage(), first));
    }
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("印刷を始められません"));
    for (int page = first - 1; page < last; ++page) {
        if (page != first - 1 && !printer.newPage())
            throw Error(QStringLiteral("印刷を続けられません"));
        const QRect paper = painter.viewport();
        const QSizeF points = m_document->PageSize(page);
        double pixelsPerPoint = std::min(paper.width() / points.width(), paper.height() / points.height());
        QSize size = GuideDocument::PixelSize(points, pixelsPerPoint);
        // Printer resolution, within the pixel bound of one rendering.
        const double pixels = double(size.width()) * size.height();
        double drawn = pixelsPerPoint;
        if (pixels > GuideDocument::MostPixels)
            drawn *= std::sqrt(GuideDocument::MostPixels / pixels) * 0.999;
        const QImage image =
            m_workers->RenderNow(m_document, page, drawn, QRect(QPoint(0, 0), GuideDocument::PixelSize(points, drawn)));
        const QRect target(paper.topLeft() + QPoint((paper.width() - size.width()) / 2, 0), size);
        painter.drawImage(target, image);
    }
    if (!painter.end())
        throw Error(QStringLiteral("印刷を終えられません"));
}

void GuideView::SaveCopy(const QString &path) const
{
    if (!m_document)
        throw Error(QStringLiteral("保存する番組表がありません"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("保存できません: ") + path + QStringLiteral(" (") + file.errorString() + u')');
    const QByteArray &bytes = m_document->Bytes();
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
    if (!m_document)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_document->FileName());
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("番組表の印刷"));
    dialog.setMinMax(1, m_document->PageCount());
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        Print(printer);
    } catch (const Error &error) {
        report(error.message());
    }
}

void GuideView::SaveWithDialog()
{
    if (!m_document)
        return;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("番組表を保存"),
                                                      QDir::home().filePath(m_document->FileName()),
                                                      QStringLiteral("PDF 文書 (*.pdf);;すべてのファイル (*)"));
    if (path.isEmpty())
        return;
    try {
        SaveCopy(path);
    } catch (const Error &error) {
        report(error.message());
    }
}

// --- the text layer ---

QRect GuideView::pageRect(int page) const
{
    const QSize logical = GuideDocument::PixelSize(m_document->PageSize(page), Scale());
    const int x = std::max(Margin, (viewport()->width() - logical.width()) / 2) - horizontalScrollBar()->value();
    return QRect(QPoint(x, m_tops[std::size_t(page)] - verticalScrollBar()->value()), logical);
}

// The page at a height of the viewport; above or below all of them, the
// nearest one.
int GuideView::pageAt(int y) const
{
    if (m_tops.empty())
        return 0;
    const int content = y + verticalScrollBar()->value();
    const int page = int(std::upper_bound(m_tops.begin(), m_tops.end(), content) - m_tops.begin()) - 1;
    return std::clamp(page, 0, int(m_tops.size()) - 1);
}

int GuideView::topPage() const
{
    return pageAt(m_obscuredTop);
}

const GuideView::Layer *GuideView::layer(int page) const
{
    if (page < 0 || std::size_t(page) >= m_layers.size() || !m_layers[std::size_t(page)].text)
        return nullptr;
    return &m_layers[std::size_t(page)];
}

void GuideView::resetText()
{
    if (m_reading && m_workers)
        m_workers->Cancel(m_reading);
    m_reading = 0;
    m_layers.clear();
    m_pagesRead = 0;
    m_readNext = 0;
    m_query.clear();
    m_textQuery = TextQuery(QStringView());
    m_matches.clear();
    m_current = -1;
    m_reveal.reset();
    m_anchor = m_focus = {};
    m_dragging = false;
    m_allSelected = false;
    m_link = -1;
    m_readable = {};
}

bool GuideView::TextComplete() const
{
    return m_document && m_pagesRead == m_document->PageCount();
}

// One page at a time: the one asked to be revealed, then those in view, then
// the rest in order. The workers answer a page read before from the document
// at once.
void GuideView::readText()
{
    if (!m_document || !m_workers || m_reading || TextComplete())
        return;
    const int count = m_document->PageCount();
    int page = -1;
    if (m_reveal && !layer(m_reveal->page))
        page = m_reveal->page;
    const int bottom = verticalScrollBar()->value() + viewport()->height();
    for (int p = topPage(); page < 0 && p < count && m_tops[std::size_t(p)] < bottom; ++p)
        if (!layer(p))
            page = p;
    if (page < 0) {
        while (m_readNext < count && layer(m_readNext))
            ++m_readNext;
        page = m_readNext;
    }
    if (page >= count)
        return;
    m_reading = m_workers->Text(m_document, page, this,
                                [this, document = std::weak_ptr<GuideDocument>(m_document),
                                 page](std::shared_ptr<const PageText> text, const QString &) {
                                    if (document.lock() != m_document)
                                        return;
                                    m_reading = 0;
                                    // A page that cannot be read has no text;
                                    // the others still can be found.
                                    textArrived(page, text ? std::move(text) : std::make_shared<const PageText>());
                                });
}

void GuideView::textArrived(int page, std::shared_ptr<const PageText> text)
{
    Layer &layer = m_layers[std::size_t(page)];
    if (layer.text)
        return;
    layer.text = std::move(text);
    ++m_pagesRead;
    const QList<TextRun> &runs = layer.text->text.Runs();
    layer.folded = FoldedText(layer.text->text.Texts());
    layer.runBounds.reserve(std::size_t(runs.size()));
    for (const TextRun &run : runs) {
        QRectF bounds;
        for (const QRectF &box : run.boxes)
            bounds = bounds.isNull() ? box : bounds.united(box);
        layer.runBounds.push_back(bounds);
    }
    if (!m_textQuery.IsEmpty()) {
        rematch(page);
        collectMatches();
        if (m_reveal && m_reveal->page == page) {
            applyReveal();
        } else if (m_current < 0 && !m_matches.empty() && !m_reveal) {
            // The query was typed before this text came in.
            setCurrent(0);
            for (std::size_t i = 0; i < m_matches.size(); ++i) {
                const Match &match = m_matches[i];
                if (TextPlace{match.page, match.range.run, match.range.begin} >= TextPlace{topPage(), 0, 0}) {
                    setCurrent(int(i));
                    break;
                }
            }
        }
        emit FindChanged(m_current, int(m_matches.size()));
    }
    if (m_allSelected)
        publishSelection();
    if (QAccessible::isActive()) {
        const QString before = m_readable.text;
        const QString &after = readable().text;
        if (after != before) {
            QAccessibleTextUpdateEvent event(this, 0, before, after);
            QAccessible::updateAccessibility(&event);
        }
    }
    viewport()->update();
    emit TextRead();
    // Drawings come first, unless the user waits for the text.
    if (m_pending.empty() || !m_textQuery.IsEmpty() || m_reveal || m_allSelected)
        readText();
}

QString GuideView::AllText() const
{
    QStringList parts;
    for (const Layer &layer : m_layers)
        if (layer.text)
            for (const TextRun &run : layer.text->text.Runs())
                parts.append(run.text);
    return parts.join(u'\n');
}

const GuideView::Readable &GuideView::readable() const
{
    const int key = TextComplete() ? -2 : topPage();
    if (m_readable.key == key && m_readable.pagesRead == m_pagesRead)
        return m_readable;
    m_readable = {};
    m_readable.key = key;
    m_readable.pagesRead = m_pagesRead;
    const int first = key == -2 ? 0 : key;
    const int last = key == -2 ? int(m_layers.size()) - 1 : key;
    for (int page = first; page <= last; ++page) {
        const Layer *layer = this->layer(page);
        if (!layer)
            continue;
        const QList<TextRun> &runs = layer->text->text.Runs();
        for (qsizetype run = 0; run < runs.size(); ++run) {
            if (!m_readable.text.isEmpty())
                m_readable.text += u'\n';
            m_readable.pieces.push_back({m_readable.text.size(), page, run});
            m_readable.text += runs[run].text;
        }
    }
    return m_readable;
}

QString GuideView::ReadableText() const
{
    return readable().text;
}

int GuideView::offsetOf(TextPlace place) const
{
    const Readable &text = readable();
    const auto found = std::lower_bound(text.pieces.begin(), text.pieces.end(), place,
                                        [](const Readable::Piece &piece, const TextPlace &place) {
                                            return std::pair(piece.page, piece.run) < std::pair(place.page, place.run);
                                        });
    if (found == text.pieces.end())
        return int(text.text.size());
    if (found->page != place.page || found->run != place.run)
        return int(found->offset);
    const qsizetype length = layer(found->page)->text->text.Runs()[found->run].text.size();
    return int(found->offset + std::clamp<qsizetype>(place.unit, 0, length));
}

GuideView::TextPlace GuideView::placeOf(int offset) const
{
    const Readable &text = readable();
    if (text.pieces.empty())
        return {topPage(), 0, 0};
    const auto found =
        std::upper_bound(text.pieces.begin(), text.pieces.end(), qsizetype(std::max(0, offset)),
                         [](qsizetype offset, const Readable::Piece &piece) { return offset < piece.offset; });
    const Readable::Piece &piece = found == text.pieces.begin() ? *found : *(found - 1);
    const qsizetype length = layer(piece.page)->text->text.Runs()[piece.run].text.size();
    return {piece.page, piece.run, std::clamp<qsizetype>(offset - piece.offset, 0, length)};
}

// --- find ---

void GuideView::rematch(int page)
{
    Layer &layer = m_layers[std::size_t(page)];
    if (layer.text && !m_textQuery.IsEmpty())
        layer.matches = FindAll(layer.folded, m_textQuery);
    else
        layer.matches.clear();
}

// The matches of every page in reading order, the current one kept.
void GuideView::collectMatches()
{
    const bool had = m_current >= 0;
    const Match current = had ? m_matches[std::size_t(m_current)] : Match{};
    m_matches.clear();
    for (std::size_t page = 0; page < m_layers.size(); ++page)
        for (const TextRange &range : m_layers[page].matches)
            m_matches.push_back({int(page), range});
    m_current = -1;
    if (had) {
        const auto found = std::find(m_matches.begin(), m_matches.end(), current);
        if (found != m_matches.end())
            m_current = int(found - m_matches.begin());
    }
}

void GuideView::Find(const QString &query)
{
    // While the query grows, the search goes on from the match in hand, as
    // a browser's does; a new search starts at the top of the view.
    TextPlace from{topPage(), 0, 0};
    if (m_current >= 0) {
        const Match &match = m_matches[std::size_t(m_current)];
        from = {match.page, match.range.run, match.range.begin};
    }
    m_query = query;
    m_textQuery = TextQuery(query);
    m_reveal.reset();
    for (std::size_t page = 0; page < m_layers.size(); ++page)
        rematch(int(page));
    m_current = -1;
    collectMatches();
    int next = m_matches.empty() ? -1 : 0;
    for (std::size_t i = 0; i < m_matches.size(); ++i) {
        const Match &match = m_matches[i];
        if (TextPlace{match.page, match.range.run, match.range.begin} >= from) {
            next = int(i);
            break;
        }
    }
    if (next >= 0)
        setCurrent(next);
    readText();
    viewport()->update();
    emit FindChanged(m_current, int(m_matches.size()));
}

void GuideView::FindNext()
{
    if (m_matches.empty())
        return;
    setCurrent((m_current + 1) % int(m_matches.size()));
    emit FindChanged(m_current, int(m_matches.size()));
}

void GuideView::FindPrevious()
{
    if (m_matches.empty())
        return;
    setCurrent((m_current <= 0 ? int(m_matches.size()) : m_current) - 1);
    emit FindChanged(m_current, int(m_matches.size()));
}

void GuideView::ClearFind()
{
    const bool had = !m_query.isEmpty();
    m_query.clear();
    m_textQuery = TextQuery(QStringView());
    m_reveal.reset();
    for (Layer &layer : m_layers)
        layer.matches.clear();
    m_matches.clear();
    m_current = -1;
    viewport()->update();
    if (had)
        emit FindChanged(-1, 0);
}

void GuideView::setCurrent(int index)
{
    m_current = index;
    const Match &match = m_matches[std::size_t(index)];
    const TextRun &run = m_layers[std::size_t(match.page)].text->text.Runs()[match.range.run];
    bringIntoView(match.page, united(spans(run, match.range.begin, match.range.end)));
    viewport()->update();
}

QRect GuideView::MatchArea(int index) const
{
    if (index < 0 || std::size_t(index) >= m_matches.size())
        return {};
    const Match &match = m_matches[std::size_t(index)];
    const TextRun &run = m_layers[std::size_t(match.page)].text->text.Runs()[match.range.run];
    return ViewportArea(match.page, united(spans(run, match.range.begin, match.range.end)));
}

QRect GuideView::ViewportArea(int page, const QRectF &points) const
{
    if (!m_document || page < 0 || page >= m_document->PageCount())
        return {};
    const QRect area = pageRect(page);
    const double scale = Scale();
    return QRectF(QPointF(area.topLeft()) + points.topLeft() * scale, points.size() * scale).toAlignedRect();
}

void GuideView::bringIntoView(int page, QRectF points)
{
    if (!m_document || points.isNull())
        return;
    const QRect area = ViewportArea(page, points);
    const int top = m_obscuredTop;
    const int bottom = viewport()->height();
    if (area.top() < top + RevealMargin || area.bottom() > bottom - RevealMargin)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + area.center().y() - (top + bottom) / 2);
    const int width = viewport()->width();
    if (area.left() < RevealMargin || area.right() > width - RevealMargin)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + area.center().x() - width / 2);
}

bool GuideView::RevealMatch(const QString &query, int page, qsizetype run, qsizetype begin)
{
    if (!m_document || page < 0 || page >= m_document->PageCount() || TextQuery(query).IsEmpty())
        return false;
    if (query != m_query)
        Find(query);
    m_reveal = Reveal{page, run, begin};
    if (!layer(page)) {
        readText();
        return true;
    }
    return applyReveal();
}

bool GuideView::applyReveal()
{
    const Reveal wanted = *m_reveal;
    m_reveal.reset();
    for (std::size_t i = 0; i < m_matches.size(); ++i) {
        const Match &match = m_matches[i];
        if (match.page == wanted.page && match.range.run == wanted.run && match.range.begin == wanted.begin) {
            setCurrent(int(i));
            emit FindChanged(m_current, int(m_matches.size()));
            return true;
        }
    }
    return false;
}

// --- selection ---

void GuideView::Select(TextPlace anchor, TextPlace focus)
{
    m_anchor = anchor;
    m_focus = focus;
    m_allSelected = false;
    selectionChanged();
    publishSelection();
}

void GuideView::SelectAll()
{
    if (!m_document)
        return;
    m_anchor = {0, 0, 0};
    m_focus = {m_document->PageCount(), 0, 0};
    m_allSelected = true;
    selectionChanged();
    publishSelection();
    readText();
}

void GuideView::ClearSelection()
{
    m_anchor = m_focus = {};
    m_allSelected = false;
    selectionChanged();
}

QString GuideView::SelectedText() const
{
    const auto [from, to] = std::minmax(m_anchor, m_focus);
    QStringList parts;
    const int last = std::min(to.page, int(m_layers.size()) - 1);
    for (int page = std::max(0, from.page); page <= last; ++page) {
        const Layer *layer = this->layer(page);
        if (!layer)
            continue;
        const QList<TextRun> &runs = layer->text->text.Runs();
        for (qsizetype run = 0; run < runs.size(); ++run) {
            const auto [begin, end] = within(from, to, page, run, runs[run].text.size());
            if (begin < end)
                parts.append(runs[run].text.mid(begin, end - begin));
        }
    }
    return parts.join(u'\n');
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
    if (!clipboard->supportsSelection())
        return;
    const QString text = SelectedText();
    if (!text.isEmpty())
        clipboard->setText(text, QClipboard::Selection);
}

void GuideView::selectionChanged()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        const int cursor = offsetOf(m_focus);
        QAccessibleTextSelectionEvent event(this, offsetOf(std::min(m_anchor, m_focus)),
                                            offsetOf(std::max(m_anchor, m_focus)));
        event.setCursorPosition(cursor);
        QAccessible::updateAccessibility(&event);
    }
}

GuideView::TextPlace GuideView::placeAt(QPoint point) const
{
    if (!m_document)
        return {};
    const int page = pageAt(point.y());
    const Layer *layer = this->layer(page);
    if (!layer)
        return {page, 0, 0};
    const QRect area = pageRect(page);
    const QPointF at = QPointF(point - area.topLeft()) / Scale();
    const QList<TextRun> &runs = layer->text->text.Runs();
    TextPlace place{page, 0, 0};
    double best = std::numeric_limits<double>::infinity();
    for (qsizetype r = 0; r < runs.size(); ++r) {
        if (distance(layer->runBounds[std::size_t(r)], at) > best)
            continue;
        const QList<QRectF> &boxes = runs[r].boxes;
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            const double d = distance(boxes[i], at);
            if (d < best) {
                best = d;
                // Past the middle of a character, the place is after it.
                const bool after = runs[r].text.at(i) != u'\n' && at.x() > boxes[i].center().x();
                place = {page, r, after ? i + 1 : i};
            }
        }
    }
    return place;
}

bool GuideView::overText(QPoint point) const
{
    const int page = pageAt(point.y());
    const Layer *layer = this->layer(page);
    if (!layer)
        return false;
    const QRect area = pageRect(page);
    if (!area.contains(point))
        return false;
    const QPointF at = QPointF(point - area.topLeft()) / Scale();
    const QList<TextRun> &runs = layer->text->text.Runs();
    for (qsizetype r = 0; r < runs.size(); ++r) {
        if (!layer->runBounds[std::size_t(r)].adjusted(-1, -1, 1, 1).contains(at))
            continue;
        for (const QRectF &box : runs[r].boxes)
            if (box.adjusted(-1, -1, 1, 1).contains(at))
                return true;
    }
    return false;
}

const GuideLink *GuideView::linkAt(QPoint point, int *pageOut) const
{
    if (!m_document)
        return nullptr;
    const int page = pageAt(point.y());
    const Layer *layer = this->layer(page);
    if (!layer)
        return nullptr;
    const QRect area = pageRect(page);
    if (!area.contains(point))
        return nullptr;
    const QPointF at = QPointF(point - area.topLeft()) / Scale();
    for (const GuideLink &link : layer->text->links) {
        if (link.area.normalized().contains(at)) {
            if (pageOut)
                *pageOut = page;
            return &link;
        }
    }
    return nullptr;
}

void GuideView::activate(const GuideLink &link)
{
    if (!link.address.isEmpty()) {
        emit LinkActivated(QUrl(link.address, QUrl::TolerantMode));
        return;
    }
    if (!m_document || link.page < 0 || link.page >= m_document->PageCount())
        return;
    const int height = GuideDocument::PixelSize(m_document->PageSize(link.page), Scale()).height();
    const double top = std::clamp(link.top, 0.0, 1.0);
    verticalScrollBar()->setValue(m_tops[std::size_t(link.page)] + int(top * height) - Margin - m_obscuredTop);
}

void GuideView::paintLayer(QPainter &painter, int page, QRect pageRect, double scale) const
{
    const Layer *layer = this->layer(page);
    if (!layer)
        return;
    const QList<TextRun> &runs = layer->text->text.Runs();
    const auto fill = [&](const QList<QRectF> &boxes, const QColor &colour) {
        for (const QRectF &box : boxes)
            painter.fillRect(QRectF(QPointF(pageRect.topLeft()) + box.topLeft() * scale, box.size() * scale), colour);
    };
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    const auto [from, to] = std::minmax(m_anchor, m_focus);
    if (from < to && from.page <= page && to.page >= page) {
        for (qsizetype run = 0; run < runs.size(); ++run) {
            const auto [begin, end] = within(from, to, page, run, runs[run].text.size());
            if (begin < end)
                fill(spans(runs[run], begin, end), SelectionColour);
        }
    }
    const Match *current = m_current >= 0 ? &m_matches[std::size_t(m_current)] : nullptr;
    for (const TextRange &range : layer->matches) {
        const bool isCurrent = current && current->page == page && current->range == range;
        fill(spans(runs[range.run], range.begin, range.end), isCurrent ? CurrentColour : MatchColour);
    }
    painter.restore();
}

// --- the pointer ---

void GuideView::mousePressEvent(QMouseEvent *event)
{
    if (!m_document || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    m_pressedAt = at;
    int page = -1;
    if (const GuideLink *link = linkAt(at, &page)) {
        m_linkPage = page;
        m_link = link - layer(page)->text->links.data();
        return;
    }
    const TextPlace place = placeAt(at);
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = place;
    m_focus = place;
    m_allSelected = false;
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
    if (m_link >= 0 && (event->buttons() & Qt::LeftButton)
        && (at - m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        // A drag that starts on a link selects.
        m_link = -1;
        m_anchor = m_focus = placeAt(m_pressedAt);
        m_allSelected = false;
        m_dragging = true;
    }
    if (m_dragging) {
        // Dragged beyond an edge, the view scrolls along.
        if (at.y() < 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + at.y());
        else if (at.y() > viewport()->height())
            verticalScrollBar()->setValue(verticalScrollBar()->value() + at.y() - viewport()->height());
        m_focus = placeAt(at);
        selectionChanged();
        return;
    }
    const Qt::CursorShape shape =
        linkAt(at) ? Qt::PointingHandCursor : (overText(at) ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
}

void GuideView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_document || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    if (m_link >= 0) {
        int page = -1;
        const GuideLink *link = linkAt(event->position().toPoint(), &page);
        const qsizetype pressed = m_link;
        m_link = -1;
        if (link && page == m_linkPage && link - layer(page)->text->links.data() == pressed)
            activate(*link);
        return;
    }
    if (m_dragging) {
        m_dragging = false;
        publishSelection();
    }
}

void GuideView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (!m_document || event->button() != Qt::LeftButton || linkAt(at) || !overText(at)) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // A cell's programme, a heading: the whole run.
    const TextPlace place = placeAt(at);
    const Layer *layer = this->layer(place.page);
    if (!layer || place.run >= layer->text->text.Runs().size())
        return;
    m_dragging = false;
    Select({place.page, place.run, 0}, {place.page, place.run, layer->text->text.Runs()[place.run].text.size()});
}

bool GuideView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && m_document) {
        const auto *help = static_cast<QHelpEvent *>(event);
        int page = -1;
        if (const GuideLink *link = linkAt(help->pos(), &page)) {
            const QRect shown = ViewportArea(page, link->area.normalized());
            QToolTip::showText(help->globalPos(),
                               link->address.isEmpty() ? QStringLiteral("%1 ページへ").arg(link->page + 1)
                                                       : link->address,
                               viewport(), shown);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace platform

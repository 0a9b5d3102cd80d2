/*
 * Gives screen readers the guide view as a read-only text document. A factory registered once per
 * process builds one of these for each GuideView. Every query then goes through the view's public
 * calls, turning offsets in ReadableText() into text places with PlaceOf and back with OffsetOf.
 * The selection is reported as one ordered range, with the focus as the cursor. SelectionChanged
 * and TextRead are called from outside to tell listening tools of changes, and they do nothing
 * while no tool is active.
 */
#include "platform/browser/guide/GuideViewAccessible.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "platform/browser/guide/GuideView.h"

namespace platform {

namespace {

QAccessibleInterface *create(const QString &className, QObject *object)
{
    // Only a GuideView gets this interface; returning nullptr for anything else lets Qt go on to
    // its other factories and built-in interfaces.
    if (className == QLatin1String(GuideView::staticMetaObject.className()))
        if (auto *view = qobject_cast<GuideView *>(object))
            return new GuideViewAccessible(view);
    return nullptr;
}

} // namespace

GuideViewAccessible::GuideViewAccessible(GuideView *view)
    : QAccessibleWidget(view, QAccessible::Document, QStringLiteral("番組表"))
{
}

void GuideViewAccessible::Install()
{
    // The function-local static runs the lambda only once, however often Install is called, so the
    // factory is never registered twice.
    static const bool installed = [] {
        QAccessible::installFactory(&create);
        return true;
    }();
    Q_UNUSED(installed)
}

void GuideViewAccessible::SelectionChanged(GuideView *view)
{
    // Nothing is built or sent while no assistive tool listens.
    if (!QAccessible::isActive())
        return;
    const GuideView::TextPlace anchor = view->SelectionAnchor();
    const GuideView::TextPlace focus = view->SelectionFocus();
    // The event takes the range in text order, whichever end the user started from: an anchor at
    // offset 40 with the focus at 12 is reported as 12 to 40, with the cursor at 12.
    QAccessibleTextSelectionEvent event(view, view->OffsetOf(std::min(anchor, focus)),
                                        view->OffsetOf(std::max(anchor, focus)));
    event.setCursorPosition(view->OffsetOf(focus));
    QAccessible::updateAccessibility(&event);
}

void GuideViewAccessible::TextRead(GuideView *view)
{
    if (!QAccessible::isActive())
        return;
    // An unchanged text sends nothing. Otherwise the update replaces the whole text from offset 0,
    // the text as readers last had it with the text as it now reads.
    const QString before = view->Model().LastReadableText();
    const QString after = view->ReadableText();
    if (after == before)
        return;
    QAccessibleTextUpdateEvent event(view, 0, before, after);
    QAccessible::updateAccessibility(&event);
}

GuideView *GuideViewAccessible::view() const
{
    // The widget is the GuideView given to the constructor, so the static_cast holds.
    return static_cast<GuideView *>(widget());
}

std::pair<int, int> GuideViewAccessible::selected() const
{
    const GuideView::TextPlace anchor = view()->SelectionAnchor();
    const GuideView::TextPlace focus = view()->SelectionFocus();
    // Ordered the same way as in SelectionChanged; an empty selection gives two equal offsets.
    return {view()->OffsetOf(std::min(anchor, focus)), view()->OffsetOf(std::max(anchor, focus))};
}

void *GuideViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Only the text interface is added here; every other kind is left to the widget base.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State GuideViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

QString GuideViewAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name)
        return QStringLiteral("番組表");
    // Without a document the view shows a message instead, and that message is given as the
    // description.
    if (kind == QAccessible::Description && !view()->Document())
        return view()->Message();
    return QAccessibleWidget::text(kind);
}

void GuideViewAccessible::selection(int index, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // There is at most one selection, index 0, and only when it is not empty; otherwise both
    // offsets stay 0.
    if (index != 0 || selectionCount() == 0)
        return;
    std::tie(*startOffset, *endOffset) = selected();
}

int GuideViewAccessible::selectionCount() const
{
    const auto [start, end] = selected();
    // Anchor and focus at the same place count as no selection, only a cursor.
    return start < end ? 1 : 0;
}

void GuideViewAccessible::addSelection(int startOffset, int endOffset)
{
    // Since only one selection exists, adding one replaces it.
    setSelection(0, startOffset, endOffset);
}

void GuideViewAccessible::removeSelection(int)
{
    // The index is ignored, as there is only the one selection.
    view()->ClearSelection();
}

void GuideViewAccessible::setSelection(int, int startOffset, int endOffset)
{
    view()->Select(view()->PlaceOf(startOffset), view()->PlaceOf(endOffset));
}

int GuideViewAccessible::cursorPosition() const
{
    // The cursor is the selection's focus.
    return view()->OffsetOf(view()->SelectionFocus());
}

void GuideViewAccessible::setCursorPosition(int position)
{
    const GuideView::TextPlace place = view()->PlaceOf(position);
    // A collapsed selection at that place stands for the cursor.
    view()->Select(place, place);
}

QString GuideViewAccessible::text(int startOffset, int endOffset) const
{
    const QString all = view()->ReadableText();
    // Offsets are clamped to the text. For a 10-character text, (-3, 4) gives the first four
    // characters, (8, 50) the last two, and (5, 3) an empty string.
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    // A negative end, as Qt's callers pass, means the end of the text.
    endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int GuideViewAccessible::characterCount() const
{
    // Counted on the same ReadableText the offsets refer to, so it can grow as more pages are
    // read.
    return int(view()->ReadableText().size());
}

QRect GuideViewAccessible::characterRect(int offset) const
{
    const GuideView::TextPlace place = view()->PlaceOf(offset);
    // When the model has no box for that place, an empty rectangle is returned.
    const std::optional<QRectF> box = view()->Model().CharacterBox(place);
    if (!box)
        return {};
    // The box is in page points; ViewportArea turns it into viewport pixels, and mapToGlobal into
    // the screen coordinates the text interface works in.
    const QRect local = view()->ViewportArea(place.page, *box);
    return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int GuideViewAccessible::offsetAtPoint(const QPoint &point) const
{
    // The reverse path: screen point to viewport point, then to the nearest place, then to its
    // offset.
    return view()->OffsetOf(view()->PlaceAt(view()->viewport()->mapFromGlobal(point)));
}

void GuideViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    const GuideView::TextPlace from = view()->PlaceOf(startIndex);
    // An end before the start is taken as the start, so the area then covers just that one place
    // on the start's page.
    const GuideView::TextPlace to = view()->PlaceOf(std::max(startIndex, endIndex));
    view()->BringIntoView(from.page, view()->Model().Area(from, to));
}

QString GuideViewAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // No text attributes are kept, so the whole text is reported as a single run without any.
    Q_UNUSED(offset)
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

} // namespace platform

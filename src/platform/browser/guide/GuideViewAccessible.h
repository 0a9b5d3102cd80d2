#pragma once

#include <QAccessibleWidget>

#include <utility>

namespace platform {

class GuideView;

// What a screen reader reads of the guide view: the guide's text, read-only,
// with the selection and where each character shows. It reads the view only
// through what the view offers anyone, so that the view's state stays its
// own and the two can change apart.
class GuideViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit GuideViewAccessible(GuideView *view);

    // Qt then makes one for every guide view; once a process is enough.
    static void Install();
    // Tell whoever listens (nothing happens while nobody does): the
    // selection moved; more of the text was read, which may change what a
    // reader was last given.
    static void SelectionChanged(GuideView *view);
    static void TextRead(GuideView *view);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;

    void selection(int index, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    GuideView *view() const;
    // The selection as offsets in the text, in order.
    std::pair<int, int> selected() const;
};

} // namespace platform

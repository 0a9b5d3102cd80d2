#include "platform/ListBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace platform {

void ListBox::keyboardSearch(const QString &search)
{
    // Qt's own search starts after the current item and cycles on a repeated
    // key, so "4" would leave 401 and "444" could never be typed.
    if (search.isEmpty())
        return;
    if (!m_sinceLastKey.isValid() || m_sinceLastKey.elapsed() >= QApplication::keyboardInputInterval())
        m_typed.clear();
    m_sinceLastKey.start();
    m_typed += search;
    for (int row = 0; row < count(); ++row) {
        if (item(row)->text().startsWith(m_typed, Qt::CaseInsensitive)) {
            if (row != currentRow())
                setCurrentRow(row);
            return;
        }
    }
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    // Ctrl with a click or the space bar, or a click beside the items, would
    // take the highlight off the selected item and leave the list with none.
    const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
    if (selectionMode() == SingleSelection
        && (!index.isValid() || command.testFlag(QItemSelectionModel::Deselect)))
        return QItemSelectionModel::NoUpdate;
    return command;
}

void ListBox::mousePressEvent(QMouseEvent *event)
{
    QListWidget::mousePressEvent(event);
    m_pressedOnItem = event->button() == Qt::LeftButton && itemAt(event->position().toPoint());
}

void ListBox::mouseReleaseEvent(QMouseEvent *event)
{
    QListWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_pressedOnItem) {
        m_pressedOnItem = false;
        emit Click();
    }
}

void ListBox::keyPressEvent(QKeyEvent *event)
{
    // Arrow keys and type-ahead both end here; only a real move counts.
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    if (currentRow() != before && currentRow() >= 0)
        emit Click();
}

} // namespace platform

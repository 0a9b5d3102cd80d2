#pragma once

#include <QElapsedTimer>
#include <QListWidget>

namespace platform {

// A list box that tells when the user chose an item: a mouse click on an item,
// moving the selection with the keys, or type-ahead. Selecting from code
// tells nothing. Single selection: once an item is selected, the user can move
// the selection but never clear it.
class ListBox : public QListWidget
{
    Q_OBJECT

public:
    using QListWidget::QListWidget;

    // Type-ahead: selects the first item that begins with the characters typed
    // so far; a key that comes after a pause of the application's keyboard
    // input interval or more starts a new search.
    void keyboardSearch(const QString &search) override;

signals:
    void Click();

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_pressedOnItem = false;
    QString m_typed;
    QElapsedTimer m_sinceLastKey;
};

} // namespace platform

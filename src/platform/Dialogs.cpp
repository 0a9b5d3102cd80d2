#include "platform/Dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "platform/Application.h"

namespace platform::Dialogs {

namespace {

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->geometry().center());
    if (frame.topLeft() != window->frameGeometry().topLeft())
        window->move(frame.topLeft());
}

// The frame that a window manager puts round a window is known only once the
// manager has taken the window on: until then the box is centred by its
// client area alone. Centres it again as soon as the frame shows up.
class CentreWhenFramed : public QObject
{
public:
    explicit CentreWhenFramed(QWidget *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            && m_window->frameGeometry() != m_window->geometry()) {
            m_window->removeEventFilter(this);
            centreOnScreen(m_window);
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

void ShowMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, Application::Title(), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    QPushButton *ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.adjustSize();
    centreOnScreen(&box);
    new CentreWhenFramed(&box);
    box.exec();
}

} // namespace platform::Dialogs

/*
 * A plain-text label in tooltip colours that names the site just opened outside and hides itself
 * after ShownMs through a single-shot timer. Each Tell restarts the timer, so the last call sets
 * the full time.
 */
#include "platform/browser/OutsideNote.h"

#include <QTimer>
#include <QUrl>

#include "platform/browser/navigation/SitePolicy.h"

namespace platform {

OutsideNote::OutsideNote(QWidget *area)
    : QLabel(area)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("OpenedOutsideNote"));
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setMargin(3);
    // Clicks pass through to the page beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    m_timer->setSingleShot(true);
    m_timer->setInterval(ShownMs);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
}

void OutsideNote::Tell(const QUrl &url)
{
    setText(QStringLiteral("Web ブラウザーで開きました: ") + SitePolicy::SiteOf(url));
    Place();
    show();
    raise();
    m_timer->start();
}

void OutsideNote::Place()
{
    adjustSize();
    // adjustSize comes first, so the height used is the new text's.
    move(0, parentWidget()->height() - height());
}

} // namespace platform

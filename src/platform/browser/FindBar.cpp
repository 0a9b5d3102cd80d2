/*
 * Builds the find bar's row of controls and turns what the user does in it into signals, leaving
 * all finding to whoever listens. Key presses in the query field pass through eventFilter, which
 * maps Enter, Return and F3 to next, or to previous with Shift, and Escape to close. Escape from
 * the bar's other controls reaches keyPressEvent instead. close hides the bar and emits Closed
 * only when it was showing. The owner reports results back through SetCount, which also marks the
 * field when a real query finds nothing.
 */
#include "platform/browser/FindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace platform {

namespace {

// Builds one of the bar's flat glyph buttons; the name is both tooltip and accessible name, since
// the glyph alone carries no words.
QToolButton *toolButton(QWidget *parent, const QString &text, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    // Reached with Tab like the other controls of the bar.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

FindBar::FindBar(QWidget *parent)
    : QWidget(parent)
    , m_query(new QLineEdit(this))
    , m_count(new QLabel(this))
    , m_previous(toolButton(this, QStringLiteral("▲"), QStringLiteral("前を検索 (Shift+Enter)")))
    , m_next(toolButton(this, QStringLiteral("▼"), QStringLiteral("次を検索 (Enter)")))
    , m_allChannels(new QPushButton(QStringLiteral("全チャンネルを検索"), this))
    , m_previousWeek(new QCheckBox(QStringLiteral("先週も"), this))
    , m_close(toolButton(this, QStringLiteral("✕"), QStringLiteral("閉じる (Esc)")))
{
    // The style's own colours, not the green of the window around the browser.
    setPalette(style()->standardPalette());
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("検索バー"));

    m_query->setAccessibleName(QStringLiteral("検索"));
    m_query->setPlaceholderText(QStringLiteral("検索"));
    m_query->setClearButtonEnabled(false);
    m_query->setMinimumWidth(200);
    // The bar sees the field's key presses before the line edit does, so Enter, F3 and Escape are
    // taken here and never reach the edit; see eventFilter.
    m_query->installEventFilter(this);
    m_count->setAccessibleDescription(QStringLiteral("一致した数"));
    // Wide enough for four-digit counts on both sides, so the row keeps its layout as the count
    // grows.
    m_count->setMinimumWidth(m_count->fontMetrics().horizontalAdvance(QStringLiteral("0000 / 0000")));
    m_allChannels->setAutoDefault(false);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 2, 3);
    row->setSpacing(4);
    row->addWidget(m_query);
    row->addWidget(m_count);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addSpacing(12);
    row->addWidget(m_allChannels);
    row->addWidget(m_previousWeek);
    row->addStretch(1);
    row->addWidget(m_close);
    // Focus given to the bar, by Tab or setFocus, lands in the query field.
    setFocusProxy(m_query);

    // textEdited, not textChanged: only the user's typing is reported, so the setText in
    // Open(query) emits no QueryEdited.
    connect(m_query, &QLineEdit::textEdited, this, &FindBar::QueryEdited);
    connect(m_next, &QToolButton::clicked, this, &FindBar::NextRequested);
    connect(m_previous, &QToolButton::clicked, this, &FindBar::PreviousRequested);
    connect(m_close, &QToolButton::clicked, this, &FindBar::close);
    // The query and the check box are read at the moment of the click.
    connect(m_allChannels, &QPushButton::clicked, this,
            [this] { emit AllChannelsRequested(m_query->text(), m_previousWeek->isChecked()); });
    // The bar starts hidden; Open shows it.
    hide();
}

void FindBar::Open()
{
    show();
    raise();
    // Focus first, then the selection, so the first key typed replaces the old query.
    m_query->setFocus(Qt::ShortcutFocusReason);
    m_query->selectAll();
}

void FindBar::Open(const QString &query)
{
    // setText emits no textEdited, so this sends no QueryEdited; the caller starts the finding
    // itself.
    m_query->setText(query);
    Open();
}

QString FindBar::Query() const
{
    return m_query->text();
}

void FindBar::SetCount(int current, int total)
{
    // A negative total empties the label; otherwise current 3 and total 12 read "3 / 12".
    m_count->setText(total < 0 ? QString() : QStringLiteral("%1 / %2").arg(current).arg(total));
    // A query that matches nothing, as browsers mark it.
    QPalette palette = this->palette();
    // Starting from the bar's palette each time also undoes an earlier mark: only a total of 0
    // with a query that is not all blanks keeps the field marked.
    if (total == 0 && !m_query->text().trimmed().isEmpty())
        palette.setColor(QPalette::Base, QColor(0xff, 0xd6, 0xd6));
    m_query->setPalette(palette);
}

QString FindBar::CountText() const
{
    return m_count->text();
}

void FindBar::close()
{
    // A bar already hidden emits no second Closed, whether from Escape or the close button.
    if (isHidden())
        return;
    hide();
    emit Closed();
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_query && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F3:
            if (shift)
                emit PreviousRequested();
            else
                emit NextRequested();
            // Consumed, so the line edit never handles these keys.
            return true;
        case Qt::Key_Escape: close(); return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent *event)
{
    // From any control of the bar.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FindBar::paintEvent(QPaintEvent *event)
{
    // The base class fills the background; the line is drawn over it in the bar's last pixel row.
    QWidget::paintEvent(event);
    // A line under the bar sets it off from the page it lies over.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace platform

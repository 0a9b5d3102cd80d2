/*
 * Builds the results view for a search of every channel and keeps it in step with a ChannelSearch.
 * User input (Return in the query field, or the search button) only emits SearchRequested; the
 * widget never starts a search itself. The search's Started signal clears the view. RowsAdded and
 * Progress only record a pending range of row indices and the counts, then start a single-shot
 * timer. flush later reads those rows from ChannelSearch::Rows(), so row indices must stay put
 * between a signal and the next flush. Each match item stores its index into Rows(), so RowChosen
 * and RowAt report that index and not the item's place in the sorted tree.
 */
#include "platform/browser/search/SearchResults.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/browser/search/ChannelSearch.h"

namespace platform {

namespace {

// Rows and progress reach the screen at most 100 ms after the first pending signal. The timer is
// single-shot and never restarted while it is active, so a steady stream of signals cannot hold a
// flush off.
constexpr int FlushMs = 100;

} // namespace

namespace {

enum Column { ChannelColumn, TextColumn, PageColumn, DayColumn, HourColumn };
// Both roles are set on column 0. RowRole holds the row's index in the search's rows. OrderRole
// holds SearchRow::order, which flush uses to keep the tree sorted.
constexpr int RowRole = Qt::UserRole;
constexpr int OrderRole = Qt::UserRole + 1;

// For example, channel "ch1" of the previous week with title "Guide" gives "ch1 (先週) Guide". An
// empty title adds no trailing blank.
QString channelText(const SearchRow &row)
{
    QString text = row.channel;
    if (row.previousWeek)
        text += QStringLiteral(" (先週)");
    return row.title.isEmpty() ? text : text + u' ' + row.title;
}

} // namespace

SearchResults::SearchResults(ChannelSearch *search, QWidget *parent)
    : QWidget(parent)
    , m_search(search)
{
    // The standard look of a form, not the main window's green.
    setPalette(QApplication::palette());
    // Without this, the palette's window colour would not be painted, and the parent's background
    // would show through.
    setAutoFillBackground(true);
    auto *label = new QLabel(QStringLiteral("全チャンネル検索(&S):"), this);
    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("SearchQuery"));
    m_query->setAccessibleName(QStringLiteral("全チャンネルで検索する文字"));
    m_query->setPlaceholderText(QStringLiteral("番組名など"));
    m_query->setClearButtonEnabled(true);
    // The "&S" in the label makes Alt+S put focus in the query field.
    label->setBuddy(m_query);
    m_previousWeek = new QCheckBox(QStringLiteral("先週も"), this);
    m_previousWeek->setObjectName(QStringLiteral("SearchPreviousWeek"));
    m_previousWeek->setAccessibleName(QStringLiteral("先週の番組表も検索する"));
    m_start = new QPushButton(QStringLiteral("検索"), this);
    m_start->setObjectName(QStringLiteral("SearchStart"));
    m_stop = new QPushButton(QStringLiteral("中止"), this);
    m_stop->setObjectName(QStringLiteral("SearchStop"));
    m_stop->setAccessibleName(QStringLiteral("検索を中止"));
    m_stop->setEnabled(false);
    m_progress = new QLabel(this);
    m_progress->setObjectName(QStringLiteral("SearchProgress"));
    m_progress->setAccessibleName(QStringLiteral("検索した番組表の数"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("SearchCount"));
    m_count->setAccessibleName(QStringLiteral("見つかった数"));

    auto *matchesLabel = new QLabel(QStringLiteral("見つかった番組(&R):"), this);
    m_matches = new QTreeWidget(this);
    m_matches->setObjectName(QStringLiteral("SearchMatches"));
    m_matches->setAccessibleName(QStringLiteral("検索結果"));
    m_matches->setRootIsDecorated(false);
    m_matches->setUniformRowHeights(true);
    m_matches->setAllColumnsShowFocus(true);
    m_matches->setSelectionMode(QAbstractItemView::SingleSelection);
    m_matches->setHeaderLabels({QStringLiteral("チャンネル"), QStringLiteral("番組表の文字"), QStringLiteral("ページ"),
                                QStringLiteral("曜日"), QStringLiteral("時刻")});
    // The text column takes whatever width is left; the other columns keep the fixed widths below.
    m_matches->header()->setStretchLastSection(false);
    m_matches->header()->setSectionResizeMode(TextColumn, QHeaderView::Stretch);
    m_matches->setColumnWidth(ChannelColumn, 220);
    m_matches->setColumnWidth(PageColumn, 48);
    m_matches->setColumnWidth(DayColumn, 80);
    m_matches->setColumnWidth(HourColumn, 56);
    // eventFilter uses these for two keys: Enter on the tree chooses the current row, and Down in
    // the query moves into the tree.
    m_matches->installEventFilter(this);
    m_query->installEventFilter(this);
    matchesLabel->setBuddy(m_matches);

    m_failuresLabel = new QLabel(QStringLiteral("読めなかった番組表(&U):"), this);
    m_failures = new QListWidget(this);
    m_failures->setObjectName(QStringLiteral("SearchFailures"));
    m_failures->setAccessibleName(QStringLiteral("読めなかった番組表"));
    m_failures->setMaximumHeight(72);
    m_failuresLabel->setBuddy(m_failures);
    // Both stay hidden until flush meets a failure row, and started hides them again for each new
    // search.
    m_failuresLabel->hide();
    m_failures->hide();

    auto *top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(m_query, 1);
    top->addWidget(m_previousWeek);
    top->addWidget(m_start);
    top->addWidget(m_stop);
    top->addWidget(m_progress);
    top->addWidget(m_count);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(matchesLabel);
    layout->addWidget(m_matches, 1);
    layout->addWidget(m_failuresLabel);
    layout->addWidget(m_failures);
    // Focus given to this widget as a whole lands in the query field.
    setFocusProxy(m_query);

    const auto request = [this] { emit SearchRequested(m_query->text(), m_previousWeek->isChecked()); };
    connect(m_query, &QLineEdit::returnPressed, this, request);
    connect(m_start, &QPushButton::clicked, this, request);
    // The stop button goes straight to the search. progress and flush enable it only while the
    // search runs and guides remain.
    connect(m_stop, &QPushButton::clicked, m_search, &ChannelSearch::Stop);
    // The stored row index is emitted, not the item's position, because flush inserts items in
    // list order rather than in arrival order.
    connect(m_matches, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        emit RowChosen(item->data(0, RowRole).toInt());
    });
    m_flush = new QTimer(this);
    m_flush->setSingleShot(true);
    m_flush->setInterval(FlushMs);
    connect(m_flush, &QTimer::timeout, this, &SearchResults::flush);
    connect(m_search, &ChannelSearch::Started, this, &SearchResults::started);
    connect(m_search, &ChannelSearch::RowsAdded, this, &SearchResults::rowsAdded);
    connect(m_search, &ChannelSearch::Progress, this, &SearchResults::progress);
    connect(m_search, &ChannelSearch::Finished, this, &SearchResults::finished);
}

// This only fills the fields; no search is requested.
void SearchResults::ShowQuery(const QString &query, bool previousWeekToo)
{
    m_query->setText(query);
    m_previousWeek->setChecked(previousWeekToo);
}

void SearchResults::FocusQuery()
{
    m_query->setFocus(Qt::ShortcutFocusReason);
    m_query->selectAll();
}

int SearchResults::RowAt(int i) const
{
    const QTreeWidgetItem *item = m_matches->topLevelItem(i);
    // Returns -1 when no match is shown at position i.
    return item ? item->data(0, RowRole).toInt() : -1;
}

bool SearchResults::eventFilter(QObject *watched, QEvent *event)
{
    // Enter is swallowed only when a current item exists; otherwise it goes on as usual.
    if (watched == m_matches && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_matches->currentItem()) {
            emit RowChosen(m_matches->currentItem()->data(0, RowRole).toInt());
            return true;
        }
    }
    // Down moves into the tree only if it holds at least one match. It selects the first match
    // when none is current, so Down then Enter chooses it.
    if (watched == m_query && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && m_matches->topLevelItemCount() > 0) {
        m_matches->setFocus(Qt::TabFocusReason);
        if (!m_matches->currentItem())
            m_matches->setCurrentItem(m_matches->topLevelItem(0));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SearchResults::started()
{
    m_flush->stop();
    // The pending range of a dropped search is forgotten. Otherwise it would be flushed against
    // the new, emptied row list.
    m_pendingFirst = m_pendingEnd = -1;
    m_done = m_total = 0;
    m_matches->clear();
    m_failures->clear();
    m_failuresLabel->hide();
    m_failures->hide();
    m_progress->clear();
    m_count->clear();
    m_stop->setEnabled(false);
}

void SearchResults::rowsAdded(int first, int count)
{
    // The range starts at the first signal's first row and grows to the latest end. For example,
    // (3, 2) then (5, 1) gives [3, 6), which assumes rows are appended contiguously.
    if (m_pendingFirst < 0)
        m_pendingFirst = first;
    m_pendingEnd = first + count;
    if (!m_flush->isActive())
        m_flush->start();
}

void SearchResults::progress(int done, int total)
{
    m_done = done;
    m_total = total;
    // The way to stop is there at once; only the texts wait for the next flush.
    m_stop->setEnabled(m_search->Running() && done < total);
    if (!m_flush->isActive())
        m_flush->start();
}

void SearchResults::flush()
{
    m_flush->stop();
    const QList<SearchRow> &rows = m_search->Rows();
    // With only progress pending, both bounds are -1, which gives first 0 and end -1, so no rows
    // are added. Clamping end to the size of Rows() guards against a range past the list.
    const int first = std::max(0, m_pendingFirst);
    const int end = std::min(int(rows.size()), m_pendingEnd);
    m_pendingFirst = m_pendingEnd = -1;
    // Updates are off for the batch so the tree repaints once, not once per inserted item.
    m_matches->setUpdatesEnabled(false);
    for (int i = first; i < end; ++i) {
        const SearchRow &row = rows.at(i);
        // Failure rows go only to the list. They carry no row index, cannot be chosen, and are not
        // counted in m_count.
        if (row.IsFailure()) {
            auto *item = new QListWidgetItem(
                row.channel + (row.previousWeek ? QStringLiteral(" (先週)") : QString()) + QStringLiteral(": ")
                + row.failure);
            m_failures->addItem(item);
            m_failuresLabel->show();
            m_failures->show();
            continue;
        }
        auto *item = new QTreeWidgetItem;
        item->setText(ChannelColumn, channelText(row));
        item->setText(TextColumn, row.context);
        item->setToolTip(TextColumn, row.context);
        // Pages are numbered from 0 in the row and shown from 1.
        item->setText(PageColumn, QString::number(row.page + 1));
        item->setText(DayColumn, row.day);
        item->setText(HourColumn, row.hour);
        item->setData(0, RowRole, i);
        item->setData(0, OrderRole, row.order);
        // In the order of the channel list, whatever order the guides came in.
        int at = m_matches->topLevelItemCount();
        // The scan steps back from the end past items with a greater order. Equal orders therefore
        // keep arrival order. For example, with orders 0, 2, 2, 5, a new row of order 2 lands at
        // position 3, before the 5.
        while (at > 0 && m_matches->topLevelItem(at - 1)->data(0, OrderRole).toInt() > row.order)
            --at;
        m_matches->insertTopLevelItem(at, item);
    }
    m_matches->setUpdatesEnabled(true);
    m_count->setText(QStringLiteral("%1 件").arg(m_matches->topLevelItemCount()));
    // The progress text waits until the total is known, so no "0 / 0" is shown.
    if (m_total > 0)
        m_progress->setText(QStringLiteral("%1 / %2").arg(m_done).arg(m_total));
    m_stop->setEnabled(m_search->Running() && m_done < m_total);
}

void SearchResults::finished(bool stopped)
{
    // Flushing first puts the last rows and the final counts on screen, and stops the timer. A
    // later flush therefore cannot overwrite the progress text that receives the stopped suffix
    // below.
    flush();
    m_stop->setEnabled(false);
    if (stopped)
        m_progress->setText(m_progress->text() + QStringLiteral(" (中止しました)"));
}

} // namespace platform

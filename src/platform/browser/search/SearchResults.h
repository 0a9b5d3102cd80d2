#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform {

class ChannelSearch;

// The results of a search of every channel, shown in the browser area as a
// visit of its own: the query with "先週も", progress and "中止" along the
// top, one row per match below (channel, the text around it, page, day,
// hour), and the guides that could not be read, each with why. Standard
// widgets only, each labelled, all reachable from the keyboard.
class SearchResults : public QWidget
{
    Q_OBJECT

public:
    explicit SearchResults(ChannelSearch *search, QWidget *parent = nullptr);

    // The fields as a search shows them.
    void ShowQuery(const QString &query, bool previousWeekToo);
    // The query field with its text selected, for typing a new one.
    void FocusQuery();

    QLineEdit *QueryField() const { return m_query; }
    QCheckBox *PreviousWeekBox() const { return m_previousWeek; }
    QPushButton *StopButton() const { return m_stop; }
    QLabel *ProgressLabel() const { return m_progress; }
    QTreeWidget *Matches() const { return m_matches; }
    QListWidget *Failures() const { return m_failures; }
    // The index into the search's rows of a match shown at position i.
    int RowAt(int i) const;

signals:
    void SearchRequested(const QString &query, bool previousWeekToo);
    // A match was chosen (a click, or Enter): its index in the search's rows.
    void RowChosen(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void started();
    void rowsAdded(int first, int count);
    void progress(int done, int total);
    void finished(bool stopped);
    // Rows and progress go on screen a few times a second, not once a guide:
    // a paint of the view costs more than reading a guide.
    void flush();

    ChannelSearch *m_search;
    QLineEdit *m_query;
    QCheckBox *m_previousWeek;
    QPushButton *m_start;
    QPushButton *m_stop;
    QLabel *m_progress;
    QLabel *m_count;
    QTreeWidget *m_matches;
    QLabel *m_failuresLabel;
    QListWidget *m_failures;
    QTimer *m_flush;
    int m_pendingFirst = -1;
    int m_pendingEnd = -1;
    int m_done = 0;
    int m_total = 0;
};

} // namespace platform

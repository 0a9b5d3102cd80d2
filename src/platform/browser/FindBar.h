#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace platform {

// The slim bar for finding in what the browser shows: the query, "n / m",
// previous and next, and the way into the search of every channel. It only
// says what the user asks for; the browser finds.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(QWidget *parent = nullptr);

    // Shows the bar with the query field focused and its text selected, so
    // that typing replaces it.
    void Open();
    // Shows the bar holding the query.
    void Open(const QString &query);
    QString Query() const;
    // A total that says no query is being found: the count goes.
    static constexpr int NoQuery = -1;
    // current from 1, 0 for none; total NoQuery clears the count.
    void SetCount(int current, int total);
    QString CountText() const;
    QLineEdit *QueryField() const { return m_query; }

signals:
    // On every change the user makes to the query, as it is typed.
    void QueryEdited(const QString &query);
    void NextRequested();
    void PreviousRequested();
    // The bar has closed (Esc, its close button).
    void Closed();
    void AllChannelsRequested(const QString &query, bool previousWeekToo);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void close();

    QLineEdit *m_query;
    QLabel *m_count;
    QToolButton *m_previous;
    QToolButton *m_next;
    QPushButton *m_allChannels;
    QCheckBox *m_previousWeek;
    QToolButton *m_close;
};

} // namespace platform

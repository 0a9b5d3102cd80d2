#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/browser/navigation/GuideFetch.h"
#include "platform/browser/text/GridReading.h"
#include "platform/browser/text/TextLayer.h"
#include "platform/browser/worker/GuideWorkers.h"
#include "platform/browser/text/TextMatch.h"

class QNetworkAccessManager;

namespace platform {

// One channel's guides as the main window names them; the browser knows
// nothing of channels beyond this.
struct ChannelGuide
{
    QString channel;
    QString title;
    QUrl current;
    QUrl previous;
};

// One line of a search's results: a match in a guide, or a guide that could
// not be read and why.
struct SearchRow
{
    QString channel;
    QString title;
    bool previousWeek = false;
    // Where the guide stands in the list searched, for showing rows in the
    // list's order whatever order they came in.
    int order = 0;
    // Empty for a match; for a guide that could not be read, why
    // ("404 Not Found").
    QString failure;
    // The match: page from 0, run of that page's text layer, UTF-16 units
    // [begin, end) of the run.
    int page = -1;
    qsizetype run = -1;
    qsizetype begin = 0;
    qsizetype end = 0;
    // The run's text around the match on one line, and where the match lies
    // in it.
    QString context;
    qsizetype contextBegin = 0;
    qsizetype contextEnd = 0;
    // Where the page is a weekly grid (days across, hours down): the day's
    // heading above the match's column and the hour of its cell; else empty.
    QString day;
    QString hour;

    bool IsFailure() const { return !failure.isEmpty(); }
};

// Searches every channel's guides: fetches them (a few at a time, through the
// browser's own network manager and its limits), has the document workers
// read their text, and matches the query as find does. Each guide's text is
// held for the run, so a second search fetches nothing; text older than
// FreshForMs is revalidated with a conditional request. No widgets: rows
// come out as data.
class ChannelSearch : public QObject
{
    Q_OBJECT

public:
    // Fetches of a search at once: polite to the site, and enough to keep
    // two workers busy.
    static constexpr int MostFetches = 4;
    // Pages of one guide that are read; guides have a handful.
    static constexpr int MostPages = 64;
    // Guides change weekly; an hour-old text is asked after again.
    static constexpr qint64 FreshForMs = 60 * 60 * 1000;

    // silenceMs: the browser's limit for a silent connection.
    ChannelSearch(QNetworkAccessManager *network, GuideWorkers *workers, int silenceMs, QObject *parent = nullptr);
    ~ChannelSearch() override;

    void SetGuides(QList<ChannelGuide> guides);
    const QList<ChannelGuide> &Guides() const { return m_guides; }

    // Drops a search under way and starts this one. An empty query finds
    // nothing and fetches nothing.
    void Start(const QString &query, bool previousWeekToo);
    // Stops fetching; rows found so far stay.
    void Stop();

    bool Running() const { return m_running; }
    const QString &Query() const { return m_query; }
    bool PreviousWeekToo() const { return m_previousWeekToo; }
    // Guides read (or failed) of those to search.
    int Done() const { return m_done; }
    int Total() const { return m_total; }
    const QList<SearchRow> &Rows() const { return m_rows; }
    // Fetches now on the net, for the bench and tests.
    int Fetching() const { return int(m_fetches.size()); }
    // Guides whose text is held.
    int HeldGuides() const { return int(m_held.size()); }

signals:
    // A search began: the rows were emptied.
    void Started();
    // Rows [first, first + count) were added.
    void RowsAdded(int first, int count);
    void Progress(int done, int total);
    // The search ended: every guide done, or stopped.
    void Finished(bool stopped);

private:
    struct Held
    {
        // Per page; null where a page could not be read.
        std::vector<std::shared_ptr<const PageText>> pages;
        std::vector<FoldedText> folded;
        // Per page, found with the page's first match.
        mutable std::vector<std::optional<GridLabels>> labels;
        GuideFetch::Validators validators;
        QDateTime checked;
        // A guide that could not be read, held for the same hour.
        QString failure;
    };
    struct Task
    {
        int guide = 0;
        bool previousWeek = false;
        QUrl url;
    };
    struct Fetch;

    struct Reading;

    void next();
    void fetch(const Task &task, const Held *stale);
    void fetchDone(Fetch *fetch);
    void read(const Task &task, QByteArray body, const QString &fileName, Held held);
    void pageRead(const std::shared_ptr<Reading> &reading, int page, std::shared_ptr<const PageText> text,
                  const QString &failure);
    void done(const Task &task, Held held, bool keep);
    void rowsFor(const Task &task, const Held &held);
    void dropWork();

    QNetworkAccessManager *m_network;
    GuideWorkers *m_workers;
    int m_silenceMs;
    QList<ChannelGuide> m_guides;
    std::map<QUrl, Held> m_held;

    QString m_query;
    std::unique_ptr<TextQuery> m_textQuery;
    bool m_previousWeekToo = false;
    bool m_running = false;
    quint64 m_serial = 0;
    std::deque<Task> m_waiting;
    std::vector<std::unique_ptr<Fetch>> m_fetches;
    std::vector<GuideWorkers::Ticket> m_tickets;
    int m_done = 0;
    int m_total = 0;
    QList<SearchRow> m_rows;
};

} // namespace platform

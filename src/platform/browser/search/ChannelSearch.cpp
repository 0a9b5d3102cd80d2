/*
 * Searches the guides of every channel for a query, a few fetches at a time, reading each PDF's
 * text in the workers. Start queues one task per guide and week, and next serves a result checked
 * recently at once or starts a fetch. fetchDone sorts each answer into a failure, a revalidated
 * hold or a body for read; read and pageRead gather the page texts; done folds them, holds the
 * result by address, adds its rows and counts it. The serial, raised by Start and Stop, makes the
 * answers of an earlier search drop.
 */
#include "platform/browser/search/ChannelSearch.h"

#include <algorithm>
#include <cmath>


#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/browser/navigation/GuideFetch.h"
#include "platform/browser/worker/GuideDocument.h"

namespace platform {

namespace {

// Full-width letters too: "ＭＯＯＮＬＩＧＨＴ ＤＲＩＶＥ" keeps its blank.
bool latinOrDigit(QChar c)
{
    // Only Latin script counts among letters, so a kana or kanji beside a line break does not.
    return c.isDigit() || (c.isLetter() && c.script() == QChar::Script_Latin);
}

// Units of a run's text around a match, on one line: a line break inside a
// Japanese title goes, one between Latin words becomes a blank.
void contextOf(const QString &text, qsizetype begin, qsizetype end, SearchRow &row)
{
    // Up to 24 units on each side: a match at 30..34 in a 100-unit text shows units 6..58 with an
    // ellipsis at both ends, and contextBegin and contextEnd mark the match inside that output.
    constexpr qsizetype around = 24;
    const qsizetype from = std::max<qsizetype>(0, begin - around);
    const qsizetype to = std::min(text.size(), end + around);
    QString out;
    if (from > 0)
        out += u'…';
    for (qsizetype i = from; i < to; ++i) {
        if (i == begin)
            row.contextBegin = out.size();
        if (i == end)
            row.contextEnd = out.size();
        const QChar c = text.at(i);
        // A break is dropped unless both its neighbours are Latin letters or digits, where it
        // becomes a blank; a break at either end of the text is always dropped.
        if (c == u'\n') {
            if (i > 0 && i + 1 < text.size() && latinOrDigit(text.at(i - 1)) && latinOrDigit(text.at(i + 1)))
                out += u' ';
        } else {
            out += c;
        }
    }
    // The loop stops before to, so a match that ends the text gets its end here.
    if (end >= to)
        row.contextEnd = out.size();
    if (to < text.size())
        out += u'…';
    row.context = out;
}

} // namespace

// revalidating is true only when validators were sent, so a 304 counts only then.
struct ChannelSearch::Fetch
{
    Task task;
    std::unique_ptr<GuideFetch> fetch;
    // What was held before, for a 304.
    bool revalidating = false;
};

// One guide between opening and its last page: serial ties it to its search, left counts the pages
// still to come, and failure keeps the first page's reason.
struct ChannelSearch::Reading
{
    Task task;
    quint64 serial = 0;
    std::shared_ptr<GuideDocument> document;
    Held held;
    int left = 0;
    QString failure;
};

ChannelSearch::ChannelSearch(QNetworkAccessManager *network, GuideWorkers *workers, int silenceMs, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_workers(workers)
    , m_silenceMs(silenceMs)
{
}

ChannelSearch::~ChannelSearch()
{
    dropWork();
}

void ChannelSearch::SetGuides(QList<ChannelGuide> guides)
{
    m_guides = std::move(guides);
}

void ChannelSearch::Start(const QString &query, bool previousWeekToo)
{
    // Work queued or in flight for the previous search goes first, and the raised serial drops its
    // late answers.
    dropWork();
    ++m_serial;
    m_query = query;
    m_textQuery = std::make_unique<TextQuery>(query);
    m_previousWeekToo = previousWeekToo;
    m_rows.clear();
    m_done = 0;
    m_total = 0;
    m_running = false;
    emit Started();
    // An empty query emits Started alone: no Progress and no Finished, and m_running stays false.
    if (m_textQuery->IsEmpty())
        return;
    for (int i = 0; i < m_guides.size(); ++i) {
        const ChannelGuide &guide = m_guides[i];
        // An invalid address adds no task; three guides with both weeks give six.
        if (guide.current.isValid())
            m_waiting.push_back({i, false, guide.current});
        if (previousWeekToo && guide.previous.isValid())
            m_waiting.push_back({i, true, guide.previous});
    }
    m_total = int(m_waiting.size());
    m_running = true;
    emit Progress(0, m_total);
    next();
}

void ChannelSearch::Stop()
{
    // A search that already ended emits nothing more; Finished(true) marks a stop.
    if (!m_running)
        return;
    dropWork();
    ++m_serial;
    m_running = false;
    emit Finished(true);
}

void ChannelSearch::dropWork()
{
    m_waiting.clear();
    // Each fetch aborts its request as it goes.
    m_fetches.clear();
    for (GuideWorkers::Ticket ticket : m_tickets)
        m_workers->Cancel(ticket);
    m_tickets.clear();
}

void ChannelSearch::next()
{
    // At most MostFetches run at once; a result checked within FreshForMs counts without a fetch,
    // so a whole search can end inside this loop.
    while (!m_waiting.empty() && int(m_fetches.size()) < MostFetches) {
        const Task task = m_waiting.front();
        m_waiting.pop_front();
        const auto held = m_held.find(task.url);
        if (held != m_held.end() && held->second.checked.msecsTo(Clock::Now()) < FreshForMs) {
            rowsFor(task, held->second);
            ++m_done;
            emit Progress(m_done, m_total);
            continue;
        }
        fetch(task, held != m_held.end() ? &held->second : nullptr);
    }
    // Also reached with no tasks at all: m_total 0 finishes at once.
    if (m_running && m_done == m_total) {
        m_running = false;
        emit Finished(false);
    }
}

void ChannelSearch::fetch(const Task &task, const Held *stale)
{
    auto fetch = std::make_unique<Fetch>();
    fetch->task = task;
    GuideFetch::Validators validators;
    // A held failure is fetched afresh; only a held guide lends its validators.
    if (stale && stale->failure.isEmpty()) {
        validators = stale->validators;
        fetch->revalidating = !validators.etag.isEmpty() || !validators.lastModified.isEmpty();
    }
    fetch->fetch = std::make_unique<GuideFetch>(m_network, task.url, m_silenceMs, nullptr, validators);
    Fetch *raw = fetch.get();
    // fetchDone looks raw up in m_fetches, so a fetch that dropWork already removed does not reach
    // this search's state.
    connect(raw->fetch.get(), &GuideFetch::Finished, this, [this, raw] { fetchDone(raw); });
    m_fetches.push_back(std::move(fetch));
}

void ChannelSearch::fetchDone(Fetch *fetch)
{
    const auto at = std::find_if(m_fetches.begin(), m_fetches.end(),
                                 [fetch](const std::unique_ptr<Fetch> &f) { return f.get() == fetch; });
    if (at == m_fetches.end())
        return;
    const std::unique_ptr<Fetch> own = std::move(*at);
    m_fetches.erase(at);
    GuideFetch &answer = *own->fetch;
    // It goes once control is back in the event loop, not inside its own signal.
    own->fetch->disconnect(this);
    own->fetch.release()->deleteLater();
    const Task task = own->task;
    Held result;
    // A body over the limit is held as a failure, so a search within FreshForMs does not fetch it
    // again.
    if (answer.TooLarge()) {
        result.failure = answer.Failure();
        done(task, std::move(result), true);
        next();
        return;
    }
    // If the held entry is gone, the 304 falls through, and as a status of 300 or more it becomes
    // a failure.
    if (answer.NotModified() && own->revalidating) {
        // Still the guide that was read: its text stays.
        auto held = m_held.find(task.url);
        if (held != m_held.end()) {
            held->second.checked = Clock::Now();
            result = held->second;
            done(task, std::move(result), true);
            next();
            return;
        }
    }
    const int status = answer.Status();
    // A site's answer, such as "404 Not Found", is held; a connection that failed before any
    // status is not.
    if (status >= 300 || (status == 0 && answer.Failed())) {
        if (status >= 300)
            result.failure = answer.StatusText();
        else if (answer.Silent())
            result.failure = answer.Failure();
        else
            result.failure = answer.ErrorString();
        // What the site answered is held for the hour; a connection that
        // failed is tried again by the next search.
        done(task, std::move(result), status >= 300);
        next();
        return;
    }
    // A 2xx answer whose transfer still failed, such as one cut short, is not held.
    if (answer.Failed()) {
        result.failure = answer.Failure();
        done(task, std::move(result), false);
        next();
        return;
    }
    if (answer.Decision() != GuideFetch::Kind::Guide) {
        result.failure = GuideFetch::NotAGuide;
        done(task, std::move(result), true);
        next();
        return;
    }
    result.validators = answer.ValidatorsOfAnswer();
    // TakeBody moves the bytes out; the fetch waits for deletion until the event loop runs again.
    read(task, answer.TakeBody(), answer.FileName(), std::move(result));
    next();
}

void ChannelSearch::read(const Task &task, QByteArray body, const QString &fileName, Held held)
{
    auto reading = std::make_shared<Reading>();
    reading->task = task;
    reading->serial = m_serial;
    reading->held = std::move(held);
    try {
        m_tickets.push_back(m_workers->Open(
            std::move(body), fileName, this,
            [this, reading](std::shared_ptr<GuideDocument> document, const QString &failure) {
                if (reading->serial != m_serial)
                    return;
                if (!document) {
                    reading->held.failure = failure;
                    done(reading->task, std::move(reading->held), true);
                    next();
                    return;
                }
                reading->document = document;
                // Only the first MostPages pages are read, the same bound that goes to Open.
                const int pages = std::min(document->PageCount(), MostPages);
                reading->held.pages.resize(std::size_t(pages));
                reading->left = pages;
                // With no pages pageRead would never run, so done is called here.
                if (pages == 0) {
                    reading->held.failure = QStringLiteral("番組表にページがありません");
                    done(reading->task, std::move(reading->held), true);
                    next();
                    return;
                }
                // The text came with the opening; a page that did not is read now.
                for (int page = 0; page < pages; ++page) {
                    // pageRead may run inside this loop; left still reaches 0 only at the last
                    // page, so done runs once.
                    if (std::shared_ptr<const PageText> text = document->Text(page))
                        pageRead(reading, page, std::move(text), {});
                    else
                        m_tickets.push_back(m_workers->Text(
                            document, page, this,
                            [this, reading, page](std::shared_ptr<const PageText> text, const QString &why) {
                                pageRead(reading, page, std::move(text), why);
                            }));
                }
            },
            MostPages));
    } catch (const Error &failure) {
        reading->held.failure = failure.message();
        done(task, std::move(reading->held), true);
    }
}

void ChannelSearch::pageRead(const std::shared_ptr<Reading> &reading, int page, std::shared_ptr<const PageText> text,
                             const QString &failure)
{
    if (reading->serial != m_serial)
        return;
    // A page without text keeps a null entry; only the first reason is kept.
    if (text)
        reading->held.pages[std::size_t(page)] = std::move(text);
    else if (reading->failure.isEmpty())
        reading->failure = failure;
    if (--reading->left > 0)
        return;
    // The document itself is not kept: the workers let it go.
    reading->document.reset();
    // If any page read, the guide counts and the page failures are forgotten; if none did, the
    // first reason becomes the guide's failure.
    const bool none = std::none_of(reading->held.pages.begin(), reading->held.pages.end(),
                                   [](const auto &p) { return p != nullptr; });
    if (none)
        reading->held.failure = reading->failure;
    done(reading->task, std::move(reading->held), true);
    next();
}

// One guide is through: held when keep, its rows added, counted.
void ChannelSearch::done(const Task &task, Held held, bool keep)
{
    held.checked = Clock::Now();
    // A held guide served again already has one folded text per page and is not folded twice.
    if (held.failure.isEmpty() && held.folded.size() != held.pages.size()) {
        held.folded.clear();
        for (const std::shared_ptr<const PageText> &page : held.pages)
            held.folded.emplace_back(page ? FoldedText(page->text.Texts()) : FoldedText());
    }
    rowsFor(task, held);
    // keep false erases an older hold, so the next search fetches again.
    if (keep)
        m_held[task.url] = std::move(held);
    else
        m_held.erase(task.url);
    ++m_done;
    emit Progress(m_done, m_total);
}

void ChannelSearch::rowsFor(const Task &task, const Held &held)
{
    const ChannelGuide &guide = m_guides[task.guide];
    SearchRow base;
    base.channel = guide.channel;
    base.title = guide.title;
    base.previousWeek = task.previousWeek;
    // A guide's two weeks sit side by side: guide 3 gives 6 for this week and 7 for the previous.
    base.order = task.guide * 2 + (task.previousWeek ? 1 : 0);
    const int first = int(m_rows.size());
    // A failure gives one row for the guide, with no page.
    if (!held.failure.isEmpty()) {
        base.failure = held.failure;
        m_rows.append(base);
    } else {
        for (std::size_t page = 0; page < held.pages.size(); ++page) {
            if (!held.pages[page])
                continue;
            const QList<TextRun> &runs = held.pages[page]->text.Runs();
            for (const TextRange &range : FindAll(held.folded[page], *m_textQuery)) {
                SearchRow row = base;
                row.page = int(page);
                row.run = range.run;
                row.begin = range.begin;
                row.end = range.end;
                contextOf(runs[range.run].text, range.begin, range.end, row);
                // Labels are worked out on the first match in a page and stay with the held guide
                // for later searches.
                if (held.labels.size() != held.pages.size())
                    held.labels.resize(held.pages.size());
                if (!held.labels[page])
                    held.labels[page] = LabelsOf(runs);
                const GridPlace place = PlaceInGrid(*held.labels[page], runs, range.run, range.begin, range.end);
                row.day = place.day;
                row.hour = place.hour;
                m_rows.append(std::move(row));
            }
        }
    }
    // One signal per guide for the rows it appended; none when nothing matched.
    if (m_rows.size() > first)
        emit RowsAdded(first, int(m_rows.size()) - first);
}

} // namespace platform

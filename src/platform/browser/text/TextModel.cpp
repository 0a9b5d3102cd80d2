/*
 * Holds what has been read of each page of a guide and serves find, selection, hit-testing and
 * screen-reader text from it. Reset sizes one Layer per page; Add stores a page's PageText once,
 * folds its runs for find and records each run's bounding box, and rematches that page if a query
 * is in force. Find folds the query, rematches every read page and flattens the per-page matches
 * into one list in page order, keeping the current match where it still exists. A selection is an
 * anchor and a focus Place compared as (page, run, unit), so either may come first. The
 * screen-reader text is built lazily and cached until the shown page or the number of pages read
 * changes.
 */
#include "platform/browser/text/TextModel.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

// How far a point is from a box, a step up or down costing more than one
// along the line, so that the pointer picks from its own line.
double distance(const QRectF &box, QPointF point)
{
    // Each axis is zero while the point lies within the box's span, else the distance to the
    // nearer side: box x 10..20, point x 25 gives max(-15, 0, 5) = 5.
    const double dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
    const double dy = std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
    // Squared distance with the vertical part weighted four times: 3 points to the side scores 9,
    // 3 points above scores 36, so a box on the pointer's own line wins.
    return dx * dx + 4 * dy * dy;
}

// Room around a character that still counts as on it, in points, so that the
// I-beam does not flicker along the edges of a line.
constexpr double OnTextSlack = 1.0;

// The boxes of units [begin, end) of a run, joined along each line.
QList<QRectF> spans(const TextRun &run, qsizetype begin, qsizetype end)
{
    QList<QRectF> out;
    // Clamping turns an out-of-range range into an empty or shorter one instead of indexing past
    // the boxes; end is never below begin.
    begin = std::clamp<qsizetype>(begin, 0, run.boxes.size());
    end = std::clamp<qsizetype>(end, begin, run.boxes.size());
    for (qsizetype i = begin; i < end; ++i) {
        const QRectF box = run.boxes[i];
        // A line break marks the end of its line and covers nothing.
        if (run.text.at(i) == u'\n' || box.isEmpty())
            continue;
        if (!out.isEmpty()) {
            QRectF &last = out.last();
            // How much the two boxes share vertically; negative when they do not meet.
            const double overlap = std::min(last.bottom(), box.bottom()) - std::max(last.top(), box.top());
            // Joined when they share more than half the shorter height and lie within one box
            // height of each other sideways; a box at left 15 after a span ending at 10, both 10
            // tall, joins since 15 <= 10 + 10.
            if (overlap > 0.5 * std::min(last.height(), box.height()) && box.left() <= last.right() + box.height()
                && box.right() >= last.left() - box.height()) {
                last = last.united(box);
                continue;
            }
        }
        out.append(box);
    }
    return out;
}

QRectF united(const QList<QRectF> &boxes)
{
    QRectF all;
    for (const QRectF &box : boxes)
        all = all.isNull() ? box : all.united(box);
    return all;
}

// The units of run (page, run) within [from, to), or begin >= end when none.
std::pair<qsizetype, qsizetype> within(const TextModel::Place &from, const TextModel::Place &to, int page,
                                       qsizetype run, qsizetype length)
{
    // Runs are ordered by (page, run). With from (2, 5, 3) and to (3, 1, 4): run (2, 5) gives
    // units from 3, (2, 7) gives all, (3, 1) gives up to 4, (3, 2) gives none.
    const auto key = std::pair(page, run);
    const auto start = std::pair(from.page, from.run);
    const auto stop = std::pair(to.page, to.run);
    if (start > key || stop < key)
        return {0, 0};
    qsizetype begin = 0;
    qsizetype end = length;
    if (start == key)
        begin = std::clamp<qsizetype>(from.unit, 0, length);
    if (stop == key)
        end = std::clamp<qsizetype>(to.unit, 0, length);
    return {begin, end};
}

} // namespace

void TextModel::Reset(int pageCount)
{
    m_layers.clear();
    // Clearing first makes every layer start empty; a negative count gives no pages.
    m_layers.resize(std::size_t(std::max(0, pageCount)));
    m_pagesRead = 0;
    m_readNext = 0;
    m_query.clear();
    m_textQuery = TextQuery(QStringView());
    m_matches.clear();
    m_current = NoMatch;
    m_reveal.reset();
    m_anchor = m_focus = {};
    m_allSelected = false;
    // Dropping the cache makes the next readable() rebuild it.
    m_readable = {};
}

const TextModel::Layer *TextModel::Read(int page) const
{
    // Pages not yet read answer null like pages out of range, so callers treat both the same.
    if (page < 0 || std::size_t(page) >= m_layers.size() || !m_layers[std::size_t(page)].text)
        return nullptr;
    return &m_layers[std::size_t(page)];
}

const TextRun *TextModel::run(int page, qsizetype run) const
{
    const Layer *layer = Read(page);
    if (!layer || run < 0 || run >= layer->text->text.Runs().size())
        return nullptr;
    return &layer->text->text.Runs()[run];
}

TextModel::Arrival TextModel::Add(int page, std::shared_ptr<const PageText> text, Place top)
{
    if (page < 0 || std::size_t(page) >= m_layers.size() || !text)
        return {};
    Layer &layer = m_layers[std::size_t(page)];
    // A page's text is taken once; a repeat is ignored, so m_pagesRead counts distinct pages.
    if (layer.text)
        return {};
    layer.text = std::move(text);
    ++m_pagesRead;
    const QList<TextRun> &runs = layer.text->text.Runs();
    // Folded once here so that each later Find is a plain scan; runBounds keeps one box per run in
    // run order, which PlaceAt and OverText use to skip far runs.
    layer.folded = FoldedText(layer.text->text.Texts());
    layer.runBounds.reserve(std::size_t(runs.size()));
    for (const TextRun &run : runs)
        layer.runBounds.push_back(united(run.boxes));

    Arrival arrival{true, false};
    if (!Finding())
        return arrival;
    // Only this page needs matching; collectMatches then rebuilds the flat list and finds the
    // current match again, since its index moves when matches of an earlier page are inserted.
    rematch(page);
    collectMatches();
    // A reveal waiting for this page can only be applied once its matches exist.
    if (m_reveal && m_reveal->page == page) {
        arrival.currentChanged = ApplyReveal();
    } else if (m_current == NoMatch && !m_matches.empty() && !m_reveal) {
        // The query was typed before this text came in.
        m_current = firstMatchFrom(top);
        arrival.currentChanged = true;
    }
    return arrival;
}

std::optional<int> TextModel::NextToRead(int firstShown, int endShown)
{
    const int count = PageCount();
    // The page to be revealed comes first, then the shown pages, then the first unread page at or
    // after m_readNext.
    if (m_reveal && m_reveal->page >= 0 && m_reveal->page < count && !Read(m_reveal->page))
        return m_reveal->page;
    for (int page = std::max(0, firstShown); page < std::min(endShown, count); ++page)
        if (!Read(page))
            return page;
    // m_readNext only moves forward past read pages, so the sweep does not start from page 0 on
    // each call.
    while (m_readNext < count && Read(m_readNext))
        ++m_readNext;
    if (m_readNext >= count)
        return std::nullopt;
    return m_readNext;
}

// --- find ---

void TextModel::rematch(int page)
{
    Layer &layer = m_layers[std::size_t(page)];
    if (layer.text && Finding())
        layer.matches = FindAll(layer.folded, m_textQuery);
    else
        layer.matches.clear();
}

// The matches of every page in reading order, the current one kept.
void TextModel::collectMatches()
{
    const bool had = m_current != NoMatch;
    // Kept by value, since the index it had is about to change.
    const Match current = had ? m_matches[std::size_t(m_current)] : Match{};
    m_matches.clear();
    for (std::size_t page = 0; page < m_layers.size(); ++page)
        for (const TextRange &range : m_layers[page].matches)
            m_matches.push_back({int(page), range});
    m_current = NoMatch;
    if (had) {
        // When the match is gone from the new list, there is no current match.
        const auto found = std::find(m_matches.begin(), m_matches.end(), current);
        if (found != m_matches.end())
            m_current = int(found - m_matches.begin());
    }
}

int TextModel::firstMatchFrom(Place from) const
{
    if (m_matches.empty())
        return NoMatch;
    const auto found =
        std::find_if(m_matches.begin(), m_matches.end(), [&](const Match &match) { return match.Start() >= from; });
    // With no match at or after the place, the search wraps to the first match.
    return found == m_matches.end() ? 0 : int(found - m_matches.begin());
}

void TextModel::Find(const QString &query, Place top)
{
    // While the query grows, the search goes on from the match in hand, as
    // a browser's does.
    const Place from = m_current != NoMatch ? m_matches[std::size_t(m_current)].Start() : top;
    m_query = query;
    m_textQuery = TextQuery(query);
    // A pending reveal belongs to the old query.
    m_reveal.reset();
    for (std::size_t page = 0; page < m_layers.size(); ++page)
        rematch(int(page));
    // Cleared before collecting so the old match is not carried over; the starting place was taken
    // above.
    m_current = NoMatch;
    collectMatches();
    m_current = firstMatchFrom(from);
}

bool TextModel::Next()
{
    if (m_matches.empty())
        return false;
    // Wraps from the last match to the first.
    m_current = (m_current + 1) % int(m_matches.size());
    return true;
}

bool TextModel::Previous()
{
    if (m_matches.empty())
        return false;
    // From no match or the first, steps back to the last.
    m_current = (m_current == NoMatch || m_current == 0 ? int(m_matches.size()) : m_current) - 1;
    return true;
}

bool TextModel::ClearFind()
{
    // Tells the caller whether there was a query to clear.
    const bool had = !m_query.isEmpty();
    m_query.clear();
    m_textQuery = TextQuery(QStringView());
    m_reveal.reset();
    for (Layer &layer : m_layers)
        layer.matches.clear();
    m_matches.clear();
    m_current = NoMatch;
    return had;
}

bool TextModel::ApplyReveal()
{
    if (!m_reveal)
        return false;
    const Place wanted = *m_reveal;
    // A reveal is used once, whether or not its match is found.
    m_reveal.reset();
    const auto found =
        std::find_if(m_matches.begin(), m_matches.end(), [&](const Match &match) { return match.Start() == wanted; });
    if (found == m_matches.end())
        return false;
    m_current = int(found - m_matches.begin());
    return true;
}

QRectF TextModel::MatchBox(int index) const
{
    if (index < 0 || std::size_t(index) >= m_matches.size())
        return {};
    const Match &match = m_matches[std::size_t(index)];
    return united(Boxes(match.page, match.range));
}

// --- selection ---

void TextModel::Select(Place anchor, Place focus)
{
    m_anchor = anchor;
    m_focus = focus;
    m_allSelected = false;
}

void TextModel::MoveFocus(Place focus)
{
    m_focus = focus;
    m_allSelected = false;
}

void TextModel::SelectAll()
{
    // The focus past the last page holds whatever is read later.
    m_anchor = {0, 0, 0};
    m_focus = {PageCount(), 0, 0};
    m_allSelected = true;
}

bool TextModel::SelectRun(Place place)
{
    const TextRun *found = run(place.page, place.run);
    if (!found)
        return false;
    // The focus unit is one past the last unit, so the whole run is selected.
    Select({place.page, place.run, 0}, {place.page, place.run, found->text.size()});
    return true;
}

void TextModel::ClearSelection()
{
    Select({}, {});
}

QString TextModel::SelectedText() const
{
    // The anchor may lie after the focus when the selection was made backwards.
    const auto [from, to] = std::minmax(m_anchor, m_focus);
    QStringList parts;
    // The focus may be past the last page, as after SelectAll.
    const int last = std::min(to.page, PageCount() - 1);
    for (int page = std::max(0, from.page); page <= last; ++page) {
        const Layer *layer = Read(page);
        if (!layer)
            continue;
        const QList<TextRun> &runs = layer->text->text.Runs();
        for (qsizetype run = 0; run < runs.size(); ++run) {
            const auto [begin, end] = within(from, to, page, run, runs[run].text.size());
            if (begin < end)
                parts.append(runs[run].text.mid(begin, end - begin));
        }
    }
    // Runs are joined by line breaks, across pages too; pages not yet read give nothing.
    return parts.join(u'\n');
}

QString TextModel::AllText() const
{
    QStringList parts;
    for (const Layer &layer : m_layers)
        if (layer.text)
            for (const TextRun &run : layer.text->text.Runs())
                parts.append(run.text);
    return parts.join(u'\n');
}

// --- places and boxes ---

TextModel::Place TextModel::PlaceAt(int page, QPointF point) const
{
    // On an unread page the place is the start of the page.
    Place place{page, 0, 0};
    const Layer *layer = Read(page);
    if (!layer)
        return place;
    const QList<TextRun> &runs = layer->text->text.Runs();
    double best = std::numeric_limits<double>::infinity();
    for (qsizetype r = 0; r < runs.size(); ++r) {
        // No box of a run is nearer than the run's bounds, so a run whose bounds are farther than
        // the best so far cannot win.
        if (distance(layer->runBounds[std::size_t(r)], point) > best)
            continue;
        const QList<QRectF> &boxes = runs[r].boxes;
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            const double d = distance(boxes[i], point);
            if (d < best) {
                best = d;
                // Past a unit's centre the place goes after it: box x 10..20 and pointer x 16 give
                // unit i + 1. A line break ends its line, so it is never stepped past.
                const bool after = runs[r].text.at(i) != u'\n' && point.x() > boxes[i].center().x();
                place = {page, r, after ? i + 1 : i};
            }
        }
    }
    return place;
}

bool TextModel::OverText(int page, QPointF point) const
{
    const Layer *layer = Read(page);
    if (!layer)
        return false;
    const auto near = [&](const QRectF &box) {
        // Each box is grown by the slack on every side.
        return box.adjusted(-OnTextSlack, -OnTextSlack, OnTextSlack, OnTextSlack).contains(point);
    };
    const QList<TextRun> &runs = layer->text->text.Runs();
    for (qsizetype r = 0; r < runs.size(); ++r) {
        if (!near(layer->runBounds[std::size_t(r)]))
            continue;
        for (const QRectF &box : runs[r].boxes)
            if (near(box))
                return true;
    }
    return false;
}

std::optional<qsizetype> TextModel::LinkAt(int page, QPointF point) const
{
    const Layer *layer = Read(page);
    if (!layer)
        return std::nullopt;
    const QList<GuideLink> &links = layer->text->links;
    for (qsizetype i = 0; i < links.size(); ++i)
        if (links[i].area.normalized().contains(point))
            return i;
    return std::nullopt;
}

const GuideLink *TextModel::Link(int page, qsizetype index) const
{
    const Layer *layer = Read(page);
    if (!layer || index < 0 || index >= layer->text->links.size())
        return nullptr;
    return &layer->text->links[index];
}

QList<QRectF> TextModel::Boxes(int page, TextRange range) const
{
    const TextRun *found = run(page, range.run);
    return found ? spans(*found, range.begin, range.end) : QList<QRectF>();
}

QList<QRectF> TextModel::SelectionBoxes(int page) const
{
    QList<QRectF> out;
    const Layer *layer = Read(page);
    const auto [from, to] = std::minmax(m_anchor, m_focus);
    // Nothing when the selection is empty or does not reach this page.
    if (!layer || !(from < to) || from.page > page || to.page < page)
        return out;
    const QList<TextRun> &runs = layer->text->text.Runs();
    for (qsizetype run = 0; run < runs.size(); ++run) {
        const auto [begin, end] = within(from, to, page, run, runs[run].text.size());
        if (begin < end)
            out += spans(runs[run], begin, end);
    }
    return out;
}

std::optional<QRectF> TextModel::CharacterBox(Place place) const
{
    const TextRun *found = run(place.page, place.run);
    // A place at the run's end (unit equal to its length) names no character and gets no box.
    if (!found || place.unit < 0 || place.unit >= found->boxes.size())
        return std::nullopt;
    return found->boxes[place.unit];
}

QRectF TextModel::Area(Place from, Place to) const
{
    const TextRun *found = run(from.page, from.run);
    if (!found)
        return {};
    // Within one run the area ends at the focus unit; otherwise it runs to the end of the run.
    const qsizetype end = to.page == from.page && to.run == from.run ? to.unit : found->text.size();
    // At least one unit, so a place with from.unit 4 and to.unit 4 gives the box of unit 4.
    return united(spans(*found, from.unit, std::max(end, from.unit + 1)));
}

// --- what a screen reader gets ---

const TextModel::Readable &TextModel::readable(int shownPage) const
{
    // Until every page is read only the shown page is gathered; the key also holds m_pagesRead, so
    // a new arrival rebuilds the text and a repeat call reuses it.
    const Readable::Made made{Complete() ? std::nullopt : std::optional<int>(shownPage), m_pagesRead};
    if (m_readable.made == made)
        return m_readable;
    m_readable = {};
    m_readable.made = made;
    const int first = made.page ? *made.page : 0;
    const int last = made.page ? *made.page : PageCount() - 1;
    for (int page = first; page <= last; ++page) {
        const Layer *layer = Read(page);
        if (!layer)
            continue;
        const QList<TextRun> &runs = layer->text->text.Runs();
        for (qsizetype run = 0; run < runs.size(); ++run) {
            // One line break between runs, so each piece's offset is where its run starts.
            if (!m_readable.text.isEmpty())
                m_readable.text += u'\n';
            // Pieces are pushed in (page, run) order and rising offset, which the searches below
            // rely on.
            m_readable.pieces.push_back({m_readable.text.size(), page, run});
            m_readable.text += runs[run].text;
        }
    }
    return m_readable;
}

const QString &TextModel::ReadableText(int shownPage) const
{
    return readable(shownPage).text;
}

int TextModel::OffsetOf(Place place, int shownPage) const
{
    const Readable &text = readable(shownPage);
    // Finds the place's run or the first run after it.
    const auto found = std::lower_bound(text.pieces.begin(), text.pieces.end(), place,
                                        [](const Readable::Piece &piece, const Place &place) {
                                            return std::pair(piece.page, piece.run) < std::pair(place.page, place.run);
                                        });
    // A place after every run maps to the end of the text.
    if (found == text.pieces.end())
        return int(text.text.size());
    // A run not in the text (unread, or on another page than the shown one) maps to the start of
    // the next run that is.
    if (found->page != place.page || found->run != place.run)
        return int(found->offset);
    const qsizetype length = run(found->page, found->run)->text.size();
    return int(found->offset + std::clamp<qsizetype>(place.unit, 0, length));
}

TextModel::Place TextModel::PlaceOf(int offset, int shownPage) const
{
    const Readable &text = readable(shownPage);
    if (text.pieces.empty())
        return {shownPage, 0, 0};
    // upper_bound finds the first piece starting after the offset; the one before it holds the
    // offset. A negative offset counts as 0.
    const auto found =
        std::upper_bound(text.pieces.begin(), text.pieces.end(), qsizetype(std::max(0, offset)),
                         [](qsizetype offset, const Readable::Piece &piece) { return offset < piece.offset; });
    const Readable::Piece &piece = found == text.pieces.begin() ? *found : *(found - 1);
    const qsizetype length = run(piece.page, piece.run)->text.size();
    // Clamped to the run's length, so an offset on the line break after a run maps to its end: a
    // run "ab" at 0 and offset 2 give unit 2.
    return {piece.page, piece.run, std::clamp<qsizetype>(offset - piece.offset, 0, length)};
}

} // namespace platform

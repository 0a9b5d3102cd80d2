#include "platform/browser/text/TextLayer.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <tuple>
#include <vector>

namespace platform {

namespace {

struct Box
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double Height() const { return bottom - top; }
    double Centre() const { return (top + bottom) / 2; }
    void Add(const Box &o)
    {
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
    }
};

// The measures of a guide's grid the grouping goes by, in line heights
// (points where said). A guide's lines differ from each other in size,
// spacing and alignment by what a writer's rounding makes, and from another
// cell's lines by far more.
//
// A gap at least this wide between two words of a line may be a cell's left
// edge: a blank is wider, and the glyphs of Japanese, which has no blanks,
// touch.
constexpr double ColumnGap = 0.2;
// The cells of a column start at one and the same x, give or take the
// writer's rounding of positions (points).
constexpr double SameX = 0.2;
// Lines of one text differ in size by less than this factor; a heading beside
// the cells, or a note in small print, by more.
constexpr double SameSize = 1.3;
// A line starting at the same x within this many lines above or below is the
// cell above or below the word's own: the word starts a cell.
constexpr double NearCells = 5;
// Lines starting at the same x that many times farther off: a column's edge
// all the same, in a grid with empty cells between.
constexpr int FarCells = 2;
// The next line of the same text lies at least half a line lower (lines side
// by side, as the cells of one row, never join), and the gap above it is at
// most half a line; the gap to the next cell down is wider.
constexpr double LowerBy = 0.5;
constexpr double Leading = 0.5;
// A run may reach this far into the run above it and still be read after it
// (a row's heading centred beside a cell's first line only touches it).
constexpr double Touch = 0.25;

// Every edge a number, and on any page at all.
bool finite(const QRectF &r)
{
    const double edges[] = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return std::all_of(std::begin(edges), std::end(edges),
                       [](double e) { return std::isfinite(e) && std::abs(e) <= TextLayer::MostCoordinate; });
}

// Poppler gives one box per code point.
qsizetype codePoints(const QString &t)
{
    qsizetype points = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!(t[i].isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate()))
            ++points;
    }
    return points;
}

Box boxOf(const QRectF &r)
{
    const QRectF n = r.normalized();
    return {n.left(), n.top(), n.right(), n.bottom()};
}

// Words of one line, as indices into the list of words.
using Chain = std::vector<qsizetype>;

struct Line
{
    Box box;
    QString text;
    QList<QRectF> boxes;
};

// The words of one line, joined, with a box for every UTF-16 unit.
Line makeLine(const QList<TextWord> &words, const Chain &chain)
{
    Line line;
    line.box = boxOf(words[chain.front()].box);
    for (const qsizetype w : chain)
        line.box.Add(boxOf(words[w].box));
    for (std::size_t k = 0; k < chain.size(); ++k) {
        const TextWord &word = words[chain[k]];
        const Box wordBox = boxOf(word.box);
        const QString &t = word.text;
        const qsizetype points = codePoints(t);
        const bool ownBoxes = word.chars.size() == points
            && std::all_of(word.chars.cbegin(), word.chars.cend(), [](const QRectF &r) { return finite(r); });
        qsizetype point = 0;
        for (qsizetype i = 0; i < t.size(); ++i) {
            QRectF r;
            if (ownBoxes) {
                r = word.chars[point].normalized();
            } else {
                const double w = (wordBox.right - wordBox.left) / double(points);
                r = QRectF(wordBox.left + w * double(point), wordBox.top, w, wordBox.Height());
            }
            line.text.append(t[i]);
            line.boxes.append(r);
            if (t[i].isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate()) {
                line.text.append(t[++i]);
                line.boxes.append(r);
            }
            ++point;
        }
        if (word.spaceAfter && k + 1 < chain.size()) {
            const Box next = boxOf(words[chain[k + 1]].box);
            const double from = wordBox.right;
            const double to = std::max(from, next.left);
            line.text.append(u' ');
            line.boxes.append(QRectF(from, std::min(wordBox.top, next.top), to - from,
                                     std::max(wordBox.bottom, next.bottom) - std::min(wordBox.top, next.top)));
        }
    }
    return line;
}

// Poppler's lines: chains of words through `next`, each word in one chain.
std::vector<Chain> chainWords(const QList<TextWord> &words)
{
    const qsizetype n = words.size();
    std::vector<char> usable(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        usable[std::size_t(i)] = !words[i].text.isEmpty() && finite(words[i].box);
    std::vector<char> follows(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype next = words[i].next;
        if (usable[std::size_t(i)] && next >= 0 && next < n && next != i)
            follows[std::size_t(next)] = 1;
    }

    std::vector<Chain> chains;
    std::vector<char> taken(static_cast<std::size_t>(n));
    // Heads first; then whatever only a cycle reaches.
    for (const bool heads : {true, false}) {
        for (qsizetype i = 0; i < n; ++i) {
            if (taken[std::size_t(i)] || !usable[std::size_t(i)] || (heads && follows[std::size_t(i)]))
                continue;
            Chain &chain = chains.emplace_back();
            for (qsizetype w = i; w >= 0 && w < n && !taken[std::size_t(w)] && usable[std::size_t(w)];
                 w = words[w].next) {
                taken[std::size_t(w)] = 1;
                chain.push_back(w);
            }
        }
    }
    return chains;
}

// Poppler runs a line on into the next cell of the row when the first cell's
// text reaches its right edge. Such a line is cut before a word that stands
// off from the one before it and starts where a line of its size near it
// starts, or two such lines anywhere on the page: the left edge of a column.
std::vector<Chain> splitAtColumns(const QList<TextWord> &words, std::vector<Chain> chains)
{
    struct Start
    {
        double x;
        double centre;
        double height;
        std::size_t chain;
    };
    std::vector<Start> starts;
    starts.reserve(chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const Box first = boxOf(words[chains[c].front()].box);
        starts.push_back({first.left, first.Centre(), first.Height(), c});
    }
    std::sort(starts.begin(), starts.end(), [](const Start &a, const Start &b) { return a.x < b.x; });

    std::vector<Chain> out;
    out.reserve(chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
        Chain &chain = chains[c];
        Chain piece{chain.front()};
        for (std::size_t k = 1; k < chain.size(); ++k) {
            const Box before = boxOf(words[chain[k - 1]].box);
            const Box word = boxOf(words[chain[k]].box);
            const double h = std::max(before.Height(), word.Height());
            bool cut = false;
            if (word.left - before.right >= h * ColumnGap) {
                auto it = std::lower_bound(starts.begin(), starts.end(), word.left - SameX,
                                           [](const Start &s, double x) { return s.x < x; });
                int far = 0;
                for (; !cut && it != starts.end() && it->x <= word.left + SameX; ++it) {
                    if (it->chain == c || std::max(it->height, h) > SameSize * std::min(it->height, h))
                        continue;
                    const bool near = std::abs(it->centre - word.Centre()) <= NearCells * h;
                    far += !near;
                    cut = near || far == FarCells;
                }
            }
            if (cut) {
                out.push_back(std::move(piece));
                piece.clear();
            }
            piece.push_back(chain[k]);
        }
        out.push_back(std::move(piece));
    }
    return out;
}

std::vector<Line> makeLines(const QList<TextWord> &words)
{
    std::vector<Line> lines;
    qsizetype units = 0;
    for (const Chain &chain : splitAtColumns(words, chainWords(words))) {
        Line line = makeLine(words, chain);
        units += line.text.size() + 1;
        if (units > TextLayer::MostUnits)
            break;
        lines.push_back(std::move(line));
    }
    return lines;
}

struct Run
{
    std::vector<std::size_t> lines;
    Box box;
    double leastLine = 0;
};

// The lines of one cell: each line right below the last of its run, near
// enough to be the next line of the same text, in the same column (the two
// overlap across) and about the same size. Lines side by side, as in the
// cells of one row, never join.
std::vector<Run> makeRuns(const std::vector<Line> &lines)
{
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&lines](std::size_t a, std::size_t b) {
        return std::tie(lines[a].box.top, lines[a].box.left, a) < std::tie(lines[b].box.top, lines[b].box.left, b);
    });

    std::vector<Run> runs;
    // Every run by the bottom of its last line.
    using Ends = std::multimap<double, std::size_t>;
    Ends ends;
    std::vector<Ends::iterator> endOf;
    for (const std::size_t l : order) {
        const Box &line = lines[l].box;
        const double h = line.Height();
        std::size_t best = runs.size();
        double bestOverlap = 0;
        // Every run whose last line could be the one above; the tests below
        // choose.
        for (auto it = ends.lower_bound(line.top - h * Leading), end = ends.upper_bound(line.bottom + h); it != end;
             ++it) {
            const Box &above = lines[runs[it->second].lines.back()].box;
            const double least = std::min(h, above.Height());
            const double most = std::max(h, above.Height());
            const double overlap = std::min(line.right, above.right) - std::max(line.left, above.left);
            if (line.Centre() - above.Centre() >= least * LowerBy && line.top - above.bottom <= least * Leading
                && most <= SameSize * least && overlap > bestOverlap) {
                best = it->second;
                bestOverlap = overlap;
            }
        }
        if (best == runs.size()) {
            runs.push_back({{l}, line, h});
            endOf.push_back(ends.emplace(line.bottom, best));
            continue;
        }
        Run &run = runs[best];
        run.lines.push_back(l);
        run.box.Add(line);
        run.leastLine = std::min(run.leastLine, h);
        ends.erase(endOf[best]);
        endOf[best] = ends.emplace(line.bottom, best);
    }
    return runs;
}

// Reading order: row by row, each run whole. A run is read once nothing
// left to read lies wholly above it; of those, the leftmost first. A run
// only touching the one above it (a row's heading centred beside a cell's
// first line) is not below it. A run taller than its row (a programme over
// several hours) is read with the row it starts in.
std::vector<std::size_t> readingOrder(const std::vector<Run> &runs)
{
    const std::size_t n = runs.size();
    // Whatever ends at or above a run's key lies above it.
    std::vector<double> key(n);
    std::vector<std::size_t> byKey(n);
    std::multiset<double> bottoms;
    for (std::size_t i = 0; i < n; ++i) {
        key[i] = runs[i].box.top - runs[i].leastLine * Touch;
        byKey[i] = i;
        bottoms.insert(runs[i].box.bottom);
    }
    std::sort(byKey.begin(), byKey.end(),
              [&key](std::size_t a, std::size_t b) { return std::tie(key[a], a) < std::tie(key[b], b); });

    using Candidate = std::tuple<double, double, std::size_t>;
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> ready;
    std::vector<std::size_t> order;
    order.reserve(n);
    std::size_t next = 0;
    while (order.size() < n) {
        const double lowest = *bottoms.begin();
        while (next < n && key[byKey[next]] < lowest) {
            const Run &run = runs[byKey[next]];
            ready.emplace(run.box.left, run.box.top, byKey[next]);
            ++next;
        }
        if (ready.empty()) {
            // Only runs without height get here.
            const Run &run = runs[byKey[next]];
            ready.emplace(run.box.left, run.box.top, byKey[next]);
            ++next;
        }
        const std::size_t i = std::get<2>(ready.top());
        ready.pop();
        order.push_back(i);
        bottoms.erase(bottoms.find(runs[i].box.bottom));
    }
    return order;
}

} // namespace

TextLayer TextLayer::FromRuns(QList<TextRun> runs)
{
    TextLayer text;
    text.m_runs = std::move(runs);
    return text;
}

TextLayer TextLayer::FromWords(const QList<TextWord> &words)
{
    const std::vector<Line> lines = makeLines(words);
    const std::vector<Run> runs = makeRuns(lines);
    TextLayer text;
    text.m_runs.reserve(qsizetype(std::min<std::size_t>(runs.size(), MostRuns)));
    for (const std::size_t r : readingOrder(runs)) {
        if (text.m_runs.size() == MostRuns)
            break;
        TextRun out;
        const Line *previous = nullptr;
        for (const std::size_t l : runs[r].lines) {
            const Line &line = lines[l];
            if (previous) {
                out.text.append(u'\n');
                out.boxes.append(QRectF(previous->box.right, previous->box.top, 0, previous->box.Height()));
            }
            out.text.append(line.text);
            out.boxes.append(line.boxes);
            previous = &line;
        }
        text.m_runs.append(std::move(out));
    }
    return text;
}

QStringList TextLayer::Texts() const
{
    QStringList texts;
    texts.reserve(m_runs.size());
    for (const TextRun &run : m_runs)
        texts.append(run.text);
    return texts;
}

} // namespace platform

/*
 * Works out, from a page's text runs and their boxes alone, whether the page is a weekly grid and
 * where a match lies in it. LabelsOf keeps runs whose whole trimmed text is a day heading or an
 * hour label. The largest set of headings on one line becomes the header, and the hour labels come
 * from left of the first column, below that header. PlaceInGrid maps a match's box to the nearest
 * heading and to the hour band where its cell begins. Labels can be found once per page and reused
 * for every match on it.
 */
#include "platform/browser/text/GridReading.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>

namespace platform {

using Label = GridLabels::Label;

QRectF BoxOf(const TextRun &run, qsizetype begin, qsizetype end)
{
    QRectF box;
    // The range is clamped to the run's boxes. Line breaks are skipped because their boxes are
    // zero-width markers.
    for (qsizetype i = std::max<qsizetype>(0, begin); i < std::min(end, run.boxes.size()); ++i)
        if (run.text.at(i) != u'\n')
            box = box.isNull() ? run.boxes[i] : box.united(run.boxes[i]);
    return box;
}

GridLabels LabelsOf(const QList<TextRun> &runs)
{
    // "月", "(月)", "月曜", "12/7 (月)", "12/7(月)"
    static const QRegularExpression dayPattern(
        QStringLiteral("^(?:\\d{1,2}/\\d{1,2}\\s*)?[(（]?[月火水木金土日](?:曜日?)?[)）]?$"));
    static const QRegularExpression hourPattern(QStringLiteral("^\\d{1,2}[:：]\\d{2}$|^\\d{1,2}時$"));
    QList<Label> days, hours;
    for (const TextRun &r : runs) {
        const QString text = r.text.trimmed();
        // Both patterns are anchored at both ends, so a run holding a heading plus other text is
        // neither a day nor an hour.
        if (dayPattern.match(text).hasMatch())
            days.append({text, BoxOf(r, 0, r.text.size())});
        else if (hourPattern.match(text).hasMatch())
            hours.append({text, BoxOf(r, 0, r.text.size())});
    }
    // The header row: most day headings on one line, a week's worth at least
    // five of them.
    GridLabels labels;
    QList<Label> header;
    // Each heading gathers every heading whose centre lies within half its height (at least 2
    // points) of its own, and the largest group wins. On a tie, the first group found is kept.
    for (const Label &day : days) {
        QList<Label> row;
        for (const Label &other : days)
            if (std::abs(other.box.center().y() - day.box.center().y()) < std::max(2.0, day.box.height() / 2))
                row.append(other);
        if (row.size() > header.size())
            header = row;
    }
    // With fewer than five headings on one line, the header stays empty, and PlaceInGrid then
    // finds no place.
    if (header.size() < 5)
        return labels;
    std::sort(header.begin(), header.end(),
              [](const Label &a, const Label &b) { return a.box.center().x() < b.box.center().x(); });
    QList<double> gaps;
    for (qsizetype i = 1; i < header.size(); ++i)
        gaps.append(header[i].box.center().x() - header[i - 1].box.center().x());
    std::sort(gaps.begin(), gaps.end());
    // The column width is the median gap between neighbouring heading centres, so one missing
    // heading barely moves it. For example, centres 100, 180, 260, 420 and 500 give gaps sorted as
    // 80, 80, 80, 160, and gaps.at(2) is 80.
    const double column = gaps.at(gaps.size() / 2);
    // Headings stacked at one x give zero gaps. A zero median means no grid.
    if (column <= 0)
        return labels;
    labels.header = header;
    labels.column = column;

    // The hour labels of the leftmost column, below the header.
    const double firstColumn = header.first().box.center().x() - column / 2;
    const double headerBottom = header.first().box.bottom();
    for (const Label &hour : hours)
        if (hour.box.right() <= firstColumn + 1 && hour.box.top() >= headerBottom - 1)
            labels.hours.append(hour);
    std::sort(labels.hours.begin(), labels.hours.end(),
              [](const Label &a, const Label &b) { return a.box.center().y() < b.box.center().y(); });
    return labels;
}

GridPlace PlaceInGrid(const GridLabels &labels, const QList<TextRun> &runs, qsizetype run, qsizetype begin,
                      qsizetype end)
{
    if (run < 0 || run >= runs.size() || labels.header.isEmpty())
        return {};
    const QRectF match = BoxOf(runs[run], begin, end);
    // A match above the header's bottom, with 1 point of slack, gets no day and no hour.
    if (match.isNull() || match.top() < labels.header.first().box.bottom() - 1)
        return {};

    GridPlace place;
    const double x = match.center().x();
    const auto nearest =
        std::min_element(labels.header.cbegin(), labels.header.cend(), [x](const Label &a, const Label &b) {
            return std::abs(a.box.center().x() - x) < std::abs(b.box.center().x() - x);
        });
    // The day is given only within half a column of a heading, so a match out in the hour column
    // gets none.
    if (std::abs(nearest->box.center().x() - x) <= labels.column / 2)
        place.day = nearest->text;

    // The row is where the match's cell begins, its first line.
    const QList<Label> &column0 = labels.hours;
    const TextRun &cell = runs[run];
    // The run's first box is its cell's first line, so a programme spanning several hours gets the
    // hour it starts at.
    const double y = cell.boxes.isEmpty() ? match.center().y() : cell.boxes.first().center().y();
    for (qsizetype i = 0; i < column0.size(); ++i) {
        const double centre = column0[i].box.center().y();
        // Each band runs from the midpoint with the label above to the midpoint with the label
        // below. The first label extrapolates its upper neighbour from the spacing to the second
        // label, and the last mirrors its upper neighbour. For example, centres 200, 260 and 320
        // give bands [170, 230), [230, 290) and [290, 350).
        const double above = i > 0 ? column0[i - 1].box.center().y()
                                   : column0.size() > 1 ? 2 * centre - column0[1].box.center().y()
                                                        : centre - column0[i].box.height();
        const double below = i + 1 < column0.size() ? column0[i + 1].box.center().y() : 2 * centre - above;
        if (y >= (above + centre) / 2 && y < (centre + below) / 2) {
            place.hour = column0[i].text;
            break;
        }
    }
    return place;
}

GridPlace PlaceInGrid(const QList<TextRun> &runs, qsizetype run, qsizetype begin, qsizetype end)
{
    // This finds the labels again on every call, whereas the other overload lets a caller reuse
    // them.
    return PlaceInGrid(LabelsOf(runs), runs, run, begin, end);
}

} // namespace platform

#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include "platform/browser/text/TextLayer.h"

namespace platform {

// The day and hour of a match in a weekly grid, from the text layer alone:
// the day heading of the header row above the match's column, and the hour
// label of the leftmost column on the row where the match's cell begins.
struct GridPlace
{
    QString day;
    QString hour;
};
// What of a page tells days and hours, found once for every match on it.
struct GridLabels
{
    struct Label
    {
        QString text;
        QRectF box;
    };
    // The header row's day headings from left to right; empty when the page
    // is no weekly grid.
    QList<Label> header;
    double column = 0;
    // The hour labels of the leftmost column below the header, top down.
    QList<Label> hours;
};
GridLabels LabelsOf(const QList<TextRun> &runs);
GridPlace PlaceInGrid(const GridLabels &labels, const QList<TextRun> &runs, qsizetype run, qsizetype begin,
                      qsizetype end);
GridPlace PlaceInGrid(const QList<TextRun> &runs, qsizetype run, qsizetype begin, qsizetype end);

// The box of units [begin, end) of a run, line breaks left out; null when
// nothing of it has a box.
QRectF BoxOf(const TextRun &run, qsizetype begin, qsizetype end);

} // namespace platform

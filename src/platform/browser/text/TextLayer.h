#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace platform {

// A word as a PDF's text gives it, boxes in page points (y down).
struct TextWord
{
    QString text;
    QRectF box;
    // One per code point of text; when they do not add up, the word's box is
    // shared out evenly.
    QList<QRectF> chars;
    bool spaceAfter = false;
    // The next word on the same line (an index into the same list), or
    // NoNext.
    static constexpr qsizetype NoNext = -1;
    qsizetype next = NoNext;
};

// Text read as one: the lines of a table cell, a heading, a paragraph.
struct TextRun
{
    // Lines joined with '\n'; words joined with ' ' where the PDF has a
    // space between them, directly where it has none.
    QString text;
    // One per UTF-16 unit of text, in page points: a blank's box spans the
    // gap it stands for, a line break's is the zero-width end of its line.
    QList<QRectF> boxes;

    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// The text layer of one page of a guide, for find, selection, copy and
// accessibility: its runs in the order a reader reads them. Guides are weekly
// grids, and a programme's title wraps inside its cell; the PDF's own reading
// order runs along each row across the cells, and so splits such a title. Here
// the lines of one cell make one run, and the runs are read row by row, each
// cell whole, from left to right.
class TextLayer
{
public:
    // What FromWords yields at most, and what a layer read back from the
    // document workers may hold: a guide's page holds a few thousand
    // characters.
    static constexpr qsizetype MostRuns = 1 << 16;
    static constexpr qsizetype MostUnits = 1 << 20;
    static constexpr double MostCoordinate = 1e6;

    // Groups words into lines (following `next`), lines into runs and orders
    // the runs; needs no document. The words of a PDF's page come from the
    // document workers (worker/PopplerText.h).
    static TextLayer FromWords(const QList<TextWord> &words);
    // Runs as they are, for a layer read back from its bytes: the reader has
    // checked them.
    static TextLayer FromRuns(QList<TextRun> runs);

    const QList<TextRun> &Runs() const { return m_runs; }
    QStringList Texts() const;

    friend bool operator==(const TextLayer &, const TextLayer &) = default;

private:
    QList<TextRun> m_runs;
};

// A link printed in a guide: an address to open, or a place in the document.
struct GuideLink
{
    // In page points, y down.
    QRectF area;
    // An address (http, https, mailto ...) to open; empty for a place.
    QString address;
    // The page (from 0) a place is on, NoPage for an address, and how far
    // down the page (0 to 1).
    static constexpr int NoPage = -1;
    int page = NoPage;
    double top = 0;

    friend bool operator==(const GuideLink &, const GuideLink &) = default;
};

// What the workers read of a page besides its pixels.
struct PageText
{
    TextLayer text;
    QList<GuideLink> links;
};

} // namespace platform

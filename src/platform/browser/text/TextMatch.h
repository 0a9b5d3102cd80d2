#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace platform {

// A stretch of one run's text that a query matched: UTF-16 units [begin, end)
// of run number `run`.
struct TextRange
{
    qsizetype run = 0;
    qsizetype begin = 0;
    qsizetype end = 0;

    friend bool operator==(const TextRange &, const TextRange &) = default;
};

class TextQuery;

// Text prepared for find: each run (a table cell's lines, a paragraph) folded
// once, so that every search over it is a plain scan. Folding treats as the
// same what a Japanese reader does: compatibility forms (NFKC: full-width
// Latin, half-width katakana with their voiced marks), case, and katakana
// against hiragana. Every folded unit remembers the source characters it came
// from, so a match maps back to a range of the original text, however NFKC
// expanded or merged them. Runs are kept apart: no match spans two.
class FoldedText
{
public:
    FoldedText() = default;
    explicit FoldedText(QStringView run);
    explicit FoldedText(const QStringList &runs);

    qsizetype RunCount() const { return static_cast<qsizetype>(m_runStart.size()); }
    // The folded units, for tests: ' ' stands for white space that a query
    // must match with a blank, '\n' for a line break that a query may match
    // with a blank or skip, U+0000 for the border between two runs.
    const QString &Units() const { return m_units; }

private:
    void Append(QStringView run);

    QString m_units;
    // Per unit, the source range in its run.
    std::vector<qint32> m_begin;
    std::vector<qint32> m_end;
    // Per run, the index of its first unit.
    std::vector<qsizetype> m_runStart;

    friend QList<TextRange> FindAll(const FoldedText &, const TextQuery &);
};

// What the user typed, folded as FoldedText folds: every run of white space
// becomes one blank, which matches any run of white space or line breaks;
// blanks at either end are dropped. An empty query matches nothing.
class TextQuery
{
public:
    explicit TextQuery(QStringView typed);

    bool IsEmpty() const { return m_units.isEmpty(); }
    const QString &Units() const { return m_units; }

private:
    QString m_units;
};

// Every match, in text order, none overlapping another.
QList<TextRange> FindAll(const FoldedText &text, const TextQuery &query);

} // namespace platform

#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <compare>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/browser/text/TextLayer.h"
#include "platform/browser/text/TextMatch.h"

namespace platform {

// What the reader does with a guide's text, apart from any widget: the pages
// read so far, each folded once for find; the query, its matches and the one
// in hand; the selection; and the text a screen reader gets. The guide view
// asks it and paints; the tests drive it without a display. Places and boxes
// are in page points, y down, as the text layer has them.
class TextModel
{
public:
    // CurrentMatch() while no match is in hand.
    static constexpr int NoMatch = -1;

    // Before UTF-16 unit `unit` of run `run` on `page`, ordered as a reader
    // reads.
    struct Place
    {
        int page = 0;
        qsizetype run = 0;
        qsizetype unit = 0;
        friend auto operator<=>(const Place &, const Place &) = default;
        friend bool operator==(const Place &, const Place &) = default;
    };
    struct Match
    {
        int page = 0;
        TextRange range;
        Place Start() const { return {page, range.run, range.begin}; }
        friend bool operator==(const Match &, const Match &) = default;
    };
    // What the workers read of one page, folded once for find.
    struct Layer
    {
        std::shared_ptr<const PageText> text;
        FoldedText folded;
        // Each run's boxes united, so that a point far from a run costs one
        // comparison.
        std::vector<QRectF> runBounds;
        QList<TextRange> matches;
    };

    // A guide of that many pages, none read; no query, no selection.
    void Reset(int pageCount);
    int PageCount() const { return int(m_layers.size()); }
    int PagesRead() const { return m_pagesRead; }
    bool Complete() const { return m_pagesRead == PageCount(); }
    // Null while the page is unread.
    const Layer *Read(int page) const;

    // What a page's text coming in changed.
    struct Arrival
    {
        // False when the page had been read before: nothing changed.
        bool added = false;
        // The match in hand is another one, to be brought into view.
        bool currentChanged = false;
    };
    // Takes a page's text as the workers read it, and finds the query in it.
    // With no match in hand yet, the first one at or after `top` (the top of
    // the view) becomes it; a match waiting to be revealed on this page is.
    Arrival Add(int page, std::shared_ptr<const PageText> text, Place top);

    // Which page to read next: the one waiting to reveal a match, then the
    // unread one in [firstShown, endShown), then the rest in order; none once
    // every page is read.
    std::optional<int> NextToRead(int firstShown, int endShown);

    // --- find ---

    // Finds the query in every page read. While the query grows the match in
    // hand stays in hand as long as it matches (the search goes on from where
    // it starts); a new search starts at `top`. The current match is the
    // first at or after that place, else the first of all.
    void Find(const QString &query, Place top);
    // A step to the next or previous match, round at either end. False when
    // there is none.
    bool Next();
    bool Previous();
    // False when there was no query.
    bool ClearFind();
    const QString &Query() const { return m_query; }
    bool Finding() const { return !m_textQuery.IsEmpty(); }
    const std::vector<Match> &Matches() const { return m_matches; }
    // From 0, NoMatch for none.
    int CurrentMatch() const { return m_current; }
    // Where match `index` lies on its page: the boxes of its characters
    // united; null for no such match.
    QRectF MatchBox(int index) const;

    // The match that begins at `start` is to become the current one, once
    // its page is read.
    void RevealAt(Place start) { m_reveal = start; }
    const std::optional<Place> &PendingReveal() const { return m_reveal; }
    // Makes the match waiting to be revealed the current one, if there is
    // such a match; the wish is gone either way.
    bool ApplyReveal();

    // --- selection ---

    Place Anchor() const { return m_anchor; }
    Place Focus() const { return m_focus; }
    // The whole guide, however much of it is read yet: what comes in later
    // is selected too.
    bool AllSelected() const { return m_allSelected; }
    void Select(Place anchor, Place focus);
    // The focus moved by a drag; the anchor stays.
    void MoveFocus(Place focus);
    void SelectAll();
    // The whole run at `place`; false when no run is there.
    bool SelectRun(Place place);
    void ClearSelection();
    bool HasSelection() const { return m_anchor != m_focus; }
    // In reading order from anchor to focus, runs joined with '\n'.
    QString SelectedText() const;
    // The text of the pages read so far, runs and pages joined with '\n'.
    QString AllText() const;

    // --- places and boxes on a page ---

    // The place nearest to a point of the page: past the middle of a
    // character, after it. On a page not read, its beginning.
    Place PlaceAt(int page, QPointF point) const;
    // Whether the point lies on a character (within a point of it).
    bool OverText(int page, QPointF point) const;
    // The link printed at a point, an index into the page's links.
    std::optional<qsizetype> LinkAt(int page, QPointF point) const;
    const GuideLink *Link(int page, qsizetype index) const;
    // Boxes of a stretch of a run, joined along each line.
    QList<QRectF> Boxes(int page, TextRange range) const;
    // Boxes of what is selected on a page.
    QList<QRectF> SelectionBoxes(int page) const;
    // The box of the character after a place, if there is one.
    std::optional<QRectF> CharacterBox(Place place) const;
    // From `from` to `to` (at least one character) within from's run,
    // united; null when from is no place in a run read.
    QRectF Area(Place from, Place to) const;

    // --- what a screen reader gets ---

    // The whole guide's text once every page is read, else that of the page
    // shown (at the top of the view); runs joined with '\n'.
    const QString &ReadableText(int shownPage) const;
    // That text as last made, whatever page it was made for: what a reader
    // may hold now.
    const QString &LastReadableText() const { return m_readable.text; }
    // Offsets in that text and places, each way.
    int OffsetOf(Place place, int shownPage) const;
    Place PlaceOf(int offset, int shownPage) const;

private:
    struct Readable
    {
        QString text;
        struct Piece
        {
            qsizetype offset = 0;
            int page = 0;
            qsizetype run = 0;
        };
        std::vector<Piece> pieces;
        // What it was made for: the page shown (none for the whole guide),
        // and the pages read then.
        struct Made
        {
            std::optional<int> page;
            int pagesRead = 0;
            friend bool operator==(const Made &, const Made &) = default;
        };
        std::optional<Made> made;
    };

    const TextRun *run(int page, qsizetype run) const;
    void rematch(int page);
    void collectMatches();
    int firstMatchFrom(Place from) const;
    const Readable &readable(int shownPage) const;

    std::vector<Layer> m_layers;
    int m_pagesRead = 0;
    // Pages before it are all read.
    int m_readNext = 0;

    QString m_query;
    TextQuery m_textQuery{QStringView()};
    std::vector<Match> m_matches;
    int m_current = NoMatch;
    std::optional<Place> m_reveal;

    Place m_anchor;
    Place m_focus;
    bool m_allSelected = false;

    mutable Readable m_readable;
};

} // namespace platform

#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace platform {

class GuideDocument;

// One entry of the browser's history: what the area showed, and what it
// needs to show it again.
struct Visit
{
    enum class Kind { Page, Guide, Results };
    Kind kind = Kind::Page;
    QUrl url;
    // A guide: its document while one of the browser's kept ones, else it is
    // fetched again.
    std::weak_ptr<GuideDocument> document;
    // A guide that could not be shown: why.
    QString message;
    // The results of a search of every channel: what was searched.
    QString query;
    bool previousWeekToo = false;

    bool IsGuide() const { return kind == Kind::Guide; }
    bool IsResults() const { return kind == Kind::Results; }
};

// The one history of visits across the engine's pages, guides and search
// results, as back and forward walk it.
//
// A visit begins (Begin), and either shows (Commit) or goes elsewhere
// (Abandon: the desktop's browser took it). A page that the engine is still
// loading may yet turn out to be no visit at all (a file to save, a redirect
// to another site): it is committed tentatively, and Undo puts the history
// back as it was when that visit began.
class History
{
public:
    // For Begin and Commit: a visit of its own after the current entry, not a
    // walk to an entry there is.
    static constexpr int NewEntry = -1;

    int Count() const { return int(m_visits.size()); }
    // -1 before the first visit.
    int Index() const { return m_index; }
    // Null before the first visit.
    const Visit *Current() const;
    const Visit &At(int index) const { return m_visits.at(std::size_t(index)); }
    // There is an entry that many steps away (-1 back, 1 forward).
    bool CanWalk(int step) const;

    // A visit begins: to a new entry, or a walk to entry `walkTo`, which
    // becomes the current one at once so that quick presses walk on.
    void Begin(int walkTo);
    // The visit shows: in place of entry `replace`, or as a new entry after
    // the current one (the entries ahead of it go).
    void Commit(Visit visit, int replace);
    // The same for a page still loading; Undo can take it back.
    void CommitTentative(Visit visit, int replace);
    bool Tentative() const { return m_tentative; }
    // The tentative entry has shown: it stays.
    void Confirm();
    // The history as it was when the tentative entry's visit began.
    void Undo();
    // The visit showed nothing here: the current entry is again the one it
    // began at.
    void Abandon();
    // The engine followed a redirect inside the current page.
    void SetCurrentUrl(const QUrl &url);
    // Every entry but the current one goes, as a browser's "clear history".
    void Clear();

private:
    std::vector<Visit> m_visits;
    int m_index = -1;
    // The current entry when the latest visit began, before a walk moved it.
    int m_indexAtBegin = -1;
    // For Undo: the entries before the tentative one, and the current entry
    // then.
    bool m_tentative = false;
    std::vector<Visit> m_visitsBefore;
    int m_indexBefore = -1;
};

} // namespace platform

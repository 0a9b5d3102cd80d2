/*
 * Keeps the list of visits, the current index and at most one pending undo. Begin records where a
 * visit starts; Commit or CommitTentative place it, and Abandon returns to that start. Undo
 * restores the copy that CommitTentative took, until Confirm or a later Commit drops it.
 */
#include "platform/browser/navigation/History.h"

namespace platform {

const Visit *History::Current() const
{
    return m_index >= 0 ? &m_visits[std::size_t(m_index)] : nullptr;
}

bool History::CanWalk(int step) const
{
    const int target = m_index + step;
    // At index 1 of 3 the steps -1 and 1 can be walked but 2 cannot; an empty history walks
    // nowhere.
    return m_index >= 0 && target >= 0 && target < Count();
}

void History::Begin(int walkTo)
{
    m_indexAtBegin = m_index;
    // An out-of-range walkTo, NewEntry among them, leaves the index where it is.
    if (walkTo >= 0 && walkTo < Count())
        m_index = walkTo;
}

void History::Commit(Visit visit, int replace)
{
    if (replace >= 0 && replace < Count()) {
        m_visits[std::size_t(replace)] = std::move(visit);
        m_index = replace;
    } else {
        // The entries ahead of the current one are cut: at index 1 of 4, entries 2 and 3 go and
        // the new one becomes index 2. From -1 the list empties first.
        m_visits.resize(std::size_t(m_index + 1));
        m_visits.push_back(std::move(visit));
        m_index = Count() - 1;
    }
    m_tentative = false;
    m_visitsBefore.clear();
}

void History::CommitTentative(Visit visit, int replace)
{
    std::vector<Visit> before = m_visits;
    // A walk moved the index already; undoing goes back to where it began.
    const int indexBefore = m_indexAtBegin;
    Commit(std::move(visit), replace);
    m_visitsBefore = std::move(before);
    m_indexBefore = indexBefore;
    m_tentative = true;
}

void History::Confirm()
{
    m_tentative = false;
    m_visitsBefore.clear();
}

void History::Undo()
{
    if (!m_tentative)
        return;
    m_visits = std::move(m_visitsBefore);
    m_visitsBefore.clear();
    m_index = m_indexBefore;
    m_tentative = false;
}

void History::Abandon()
{
    m_index = m_indexAtBegin;
}

void History::SetCurrentUrl(const QUrl &url)
{
    if (m_index >= 0)
        m_visits[std::size_t(m_index)].url = url;
}

void History::Clear()
{
    if (m_index < 0)
        return;
    Visit current = std::move(m_visits[std::size_t(m_index)]);
    m_visits.clear();
    m_visits.push_back(std::move(current));
    m_index = 0;
    m_indexAtBegin = 0;
    m_visitsBefore.clear();
    m_tentative = false;
}

} // namespace platform

/*
 * Keeps the waiting records in one deque whose front goes out first. Add appends at the back,
 * TakeFresh pops from the front, and PutBack returns a popped record there, so order survives a
 * failed write.
 */
#include "link/PendingRecords.h"

#include <algorithm>

void PendingRecords::Add(const PackRec& record, Clock::time_point made)
{
    // Only the last entry is compared: with a move and then a button waiting, a new move is
    // appended third.
    if (record.mode == ModeMove && !FEntries.empty() && FEntries.back().Record.mode == ModeMove) {
        FEntries.back() = {record, made};
        return;
    }
    FEntries.push_back({record, made});
    if (FEntries.size() > MostWaiting)
        FEntries.pop_front();
}

void PendingRecords::PutBack(const PackRec& record, Clock::time_point made)
{
    if (record.mode == ModeMove && !FEntries.empty() && FEntries.front().Record.mode == ModeMove)
        return;
    FEntries.push_front({record, made});
}

std::optional<PendingRecords::Entry> PendingRecords::TakeFresh(Clock::time_point now, std::chrono::milliseconds freshness)
{
    // With a freshness of 500 ms, a button made 600 ms ago is discarded and the loop goes on.
    while (!FEntries.empty()) {
        const Entry entry = FEntries.front();
        FEntries.pop_front();
        // A move is where the sticks stood last: it is the newest state whenever it was made,
        // as no later move replaced it.
        if (entry.Record.mode == ModeMove || now - entry.Made <= freshness)
            return entry;
    }
    return std::nullopt;
}

bool PendingRecords::DropMoves()
{
    const auto moves = std::remove_if(FEntries.begin(), FEntries.end(),
                                      [](const Entry& entry) { return entry.Record.mode == ModeMove; });
    const bool any = moves != FEntries.end();
    FEntries.erase(moves, FEntries.end());
    return any;
}

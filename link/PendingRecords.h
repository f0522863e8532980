#pragma once
// The records that the link could not write yet (a connection under way, or one that takes
// nothing now), in order. A move only says where the sticks stand, so a newer move replaces a
// move that waits at the end: the newest state goes, never a backlog. Other records (a button,
// a colour) are commands of their own and keep their place, but one that has waited too long
// is never sent.
#include "link/PackRec.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

class PendingRecords {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        PackRec Record;
        Clock::time_point Made;
    };

    // At most this many wait; the oldest goes first.
    static constexpr std::size_t MostWaiting = 8;

    void Add(const PackRec& record, Clock::time_point made);
    // A record taken out that could not go after all: first again, unless a newer move waits
    // first (it then goes in its place).
    void PutBack(const PackRec& record, Clock::time_point made);
    // The next record that is still fresh at now (made within freshness before it); staler
    // commands are dropped on the way. Nothing when none is left.
    std::optional<Entry> TakeFresh(Clock::time_point now, std::chrono::milliseconds freshness);
    // Drops the moves (true when there were any): a new connection begins with the sticks'
    // state as it is now.
    bool DropMoves();
    void Clear() { FEntries.clear(); }
    bool Empty() const { return FEntries.empty(); }

private:
    std::deque<Entry> FEntries;
};

#pragma once
// The records written on one connection, each with the moment it was made, until the car's
// system acknowledges them. It tells how old the oldest unacknowledged record is (a connection
// that holds one too old is cut before the system can deliver it late) and, when a connection
// is lost, which move records the car may be left with: the last one acknowledged, or any
// written after it.
#include "link/PackRec.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class RecordLedger {
public:
    using Clock = std::chrono::steady_clock;

    // A record whose first bytes have just been handed to the system.
    void Written(const PackRec& record, Clock::time_point made);
    // Bytes handed to the system (a record's, or the rest of a torn one).
    void Handed(std::size_t bytes) { FHanded += bytes; }
    // The system still holds this many bytes unacknowledged: everything before them arrived.
    void Acknowledged(std::uint64_t unacknowledged);
    // When the oldest record not yet acknowledged was made; nothing when all were.
    std::optional<Clock::time_point> OldestUnacknowledged() const;
    // The move records the car may hold: the last one acknowledged and every one written after
    // it. Nothing before the first record.
    std::vector<PackRec> MayHold() const;
    // A new connection: nothing written on it yet (what the car may hold stays).
    void NewConnection();
    // Another car: it holds nothing of ours.
    void Forget();

private:
    struct Entry {
        std::uint64_t End; // the offset just past the record, in bytes handed on this connection
        Clock::time_point Made;
        PackRec Record;
    };
    // Without a word from the system about acknowledgements, this many records are kept; an
    // older one then counts as possibly held, as an acknowledged one.
    static constexpr std::size_t MostKept = 64;

    void Settle(const Entry& entry);

    std::deque<Entry> FUnacknowledged;
    std::uint64_t FHanded = 0;
    std::uint64_t FRecorded = 0; // the bytes of whole records begun
    std::optional<PackRec> FLastSettledMove;
    std::vector<PackRec> FLostMoves; // written on connections that were lost, maybe arrived
};

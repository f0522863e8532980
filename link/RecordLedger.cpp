/*
 * Matches records to acknowledgements by byte offset. Written gives each record the offset of its
 * end, Acknowledged settles from the front those that end within the bytes that arrived, and
 * MayHold joins the last settled move, the moves of lost connections and those still
 * unacknowledged.
 */
#include "link/RecordLedger.h"

void RecordLedger::Written(const PackRec& record, Clock::time_point made)
{
    FRecorded += PackRecSize;
    FUnacknowledged.push_back({FRecorded, made, record});
    if (FUnacknowledged.size() > MostKept) {
        Settle(FUnacknowledged.front());
        FUnacknowledged.pop_front();
    }
}

void RecordLedger::Acknowledged(std::uint64_t unacknowledged)
{
    // With 58 bytes handed and 29 unacknowledged, 29 arrived: the record ending at 29 settles, the
    // one ending at 58 stays. The guard keeps the unsigned subtraction from wrapping and settling
    // everything.
    const std::uint64_t arrived = FHanded > unacknowledged ? FHanded - unacknowledged : 0;
    while (!FUnacknowledged.empty() && FUnacknowledged.front().End <= arrived) {
        Settle(FUnacknowledged.front());
        FUnacknowledged.pop_front();
    }
}

std::optional<RecordLedger::Clock::time_point> RecordLedger::OldestUnacknowledged() const
{
    if (FUnacknowledged.empty())
        return std::nullopt;
    return FUnacknowledged.front().Made;
}

std::vector<PackRec> RecordLedger::MayHold() const
{
    std::vector<PackRec> held;
    if (FLastSettledMove)
        held.push_back(*FLastSettledMove);
    held.insert(held.end(), FLostMoves.begin(), FLostMoves.end());
    for (const Entry& entry : FUnacknowledged)
        if (entry.Record.mode == ModeMove)
            held.push_back(entry.Record);
    return held;
}

void RecordLedger::NewConnection()
{
    // What the lost connection still held may have arrived: a new connection does not take
    // it back.
    for (const Entry& entry : FUnacknowledged)
        if (entry.Record.mode == ModeMove)
            FLostMoves.push_back(entry.Record);
    // Offsets count from the start of a connection, so both totals restart with the list.
    FUnacknowledged.clear();
    FHanded = 0;
    FRecorded = 0;
}

void RecordLedger::Forget()
{
    FUnacknowledged.clear();
    FHanded = 0;
    FRecorded = 0;
    FLastSettledMove.reset();
    FLostMoves.clear();
}

void RecordLedger::Settle(const Entry& entry)
{
    if (entry.Record.mode != ModeMove)
        return;
    // A move acknowledged replaces whatever the car held before it.
    FLastSettledMove = entry.Record;
    FLostMoves.clear();
}

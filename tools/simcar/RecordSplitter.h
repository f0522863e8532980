#pragma once
// Cuts the command connection's byte stream into 29-byte records, however the bytes arrive:
// one at a time, several records in one read, or a record split across reads.
#include "link/PackRec.h"

#include <QString>
#include <cstddef>
#include <vector>

namespace simcar {

class RecordSplitter {
public:
    // Takes the next bytes of the stream and returns every record they complete, in order.
    std::vector<PackBytes> Feed(const char* data, std::size_t size);
    // Bytes of a record begun but not yet complete.
    std::size_t Pending() const { return FFill; }
    // Forgets a begun record (at the end of a connection).
    void Reset() { FFill = 0; }

private:
    PackBytes FPartial{};
    std::size_t FFill = 0;
};

// "record: mode=Move X=-100 Y=100 data=0 r=0 g=0 b=0 bool=0"; a mode outside the known three
// is shown as its number, and bool as the byte on the wire.
QString FormatRecord(const PackBytes& bytes);

} // namespace simcar

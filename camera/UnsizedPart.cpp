#include "camera/UnsizedPart.h"

#include <cstring>

namespace {

constexpr unsigned char MarkerPrefix = 0xFF;
constexpr unsigned char StartOfImage = 0xD8;
constexpr unsigned char EndOfImage = 0xD9;
constexpr unsigned char StartOfScan = 0xDA;
constexpr unsigned char FirstRestart = 0xD0;
constexpr unsigned char LastRestart = 0xD7;
constexpr unsigned char Temporary = 0x01; // TEM: a marker without a length, like the restarts
constexpr unsigned char Stuffed = 0x00;   // FF 00 inside entropy-coded data stands for FF

unsigned char At(QByteArrayView bytes, qsizetype i)
{
    return static_cast<unsigned char>(bytes[i]);
}

// Markers that stand alone, without a length after them.
bool Standalone(unsigned char marker)
{
    return marker == Temporary || marker == Stuffed || marker == StartOfImage ||
           (marker >= FirstRestart && marker <= LastRestart);
}

bool IsBlank(unsigned char byte)
{
    return byte <= ' ';
}

} // namespace

qsizetype UnsizedPartScanner::Scan(QByteArrayView body)
{
    if (FPhase == Phase::Lead) {
        while (FPos < body.size() && IsBlank(At(body, FPos)))
            ++FPos;
        if (FPos + 2 > body.size())
            return NeedMore;
        if (At(body, FPos) != MarkerPrefix || At(body, FPos + 1) != StartOfImage) {
            FPhase = Phase::Done;
            return 0; // no image: the blanks stay for the line reader too
        }
        FStart = FPos;
        FPos += 2;
        FPhase = Phase::Segments;
    }
    return FPhase == Phase::Done ? FTaken : ScanSegments(body);
}

// Walks the marker segments by their lengths; after a start of scan, the entropy-coded data up
// to the next marker. Ends after the end marker.
qsizetype UnsizedPartScanner::ScanSegments(QByteArrayView body)
{
    for (;;) {
        if (FPhase == Phase::Entropy) {
            const qsizetype next = ScanEntropy(body);
            if (next == NeedMore)
                return NeedMore;
        }
        if (FPos >= body.size())
            return NeedMore;
        if (At(body, FPos) != MarkerPrefix) {
            FPhase = Phase::Entropy; // damaged structure: take up the search for a marker
            continue;
        }
        qsizetype marker = FPos + 1;
        while (marker < body.size() && At(body, marker) == MarkerPrefix)
            ++marker; // fill bytes
        if (marker >= body.size())
            return NeedMore;
        const unsigned char code = At(body, marker);
        if (code == EndOfImage) {
            FPhase = Phase::Done;
            FEnd = FTaken = marker + 1;
            return FTaken;
        }
        if (Standalone(code)) {
            FPos = marker + 1;
            continue;
        }
        if (marker + 2 >= body.size())
            return NeedMore;
        const qsizetype length = (qsizetype(At(body, marker + 1)) << 8) | At(body, marker + 2);
        if (length < 2) {
            FPos = marker + 1;
            FPhase = Phase::Entropy;
            continue;
        }
        FPos = marker + 1 + length;
        if (code == StartOfScan)
            FPhase = Phase::Entropy;
    }
}

// Moves FPos to the next marker in entropy-coded data (an FF that is neither stuffing, fill nor
// a restart) and returns to the segment walk there.
qsizetype UnsizedPartScanner::ScanEntropy(QByteArrayView body)
{
    while (FPos < body.size()) {
        const void* found = std::memchr(body.data() + FPos, MarkerPrefix, size_t(body.size() - FPos));
        if (!found) {
            FPos = body.size();
            return NeedMore;
        }
        FPos = static_cast<const char*>(found) - body.data();
        if (FPos + 1 >= body.size())
            return NeedMore;
        const unsigned char next = At(body, FPos + 1);
        if (next == Stuffed || next == MarkerPrefix || (next >= FirstRestart && next <= LastRestart)) {
            FPos += next == MarkerPrefix ? 1 : 2;
            continue;
        }
        FPhase = Phase::Segments;
        return FPos;
    }
    return NeedMore;
}

/*
 * Rebuilds fixed-size records from a byte stream and prints them as text. Feed keeps an unfinished
 * record in the object between calls, so one splitter must serve one stream at a time.
 */
#include "tools/simcar/RecordSplitter.h"

#include <algorithm>

namespace simcar {

std::vector<PackBytes> RecordSplitter::Feed(const char* data, std::size_t size)
{
    std::vector<PackBytes> records;
    while (size > 0) {
        // Takes no more than the current record still lacks. With 20 of 29 bytes held and 40
        // arriving, the passes take 9, 29 and 2: two records come out and 2 bytes stay pending.
        const std::size_t take = std::min(size, PackRecSize - FFill);
        std::copy_n(reinterpret_cast<const std::uint8_t*>(data), take, FPartial.begin() + std::ptrdiff_t(FFill));
        FFill += take;
        data += take;
        size -= take;
        if (FFill == PackRecSize) {
            records.push_back(FPartial);
            FFill = 0;
        }
    }
    return records;
}

QString FormatRecord(const PackBytes& bytes)
{
    const PackRec rec = DecodePackRec(bytes.data());
    QString mode;
    switch (rec.mode) {
    case ModeMove:
        mode = QStringLiteral("Move");
        break;
    case ModeButton:
        mode = QStringLiteral("Button");
        break;
    case ModeColour:
        mode = QStringLiteral("Colour");
        break;
    default:
        mode = QString::number(rec.mode);
    }
    return QStringLiteral("record: mode=%1 X=%2 Y=%3 data=%4 r=%5 g=%6 b=%7 bool=%8")
        .arg(mode)
        .arg(rec.X)
        .arg(rec.Y)
        .arg(rec.data)
        .arg(rec.r)
        .arg(rec.g)
        .arg(rec.b)
        .arg(int(bytes[PackRecSize - 1]));
}

} // namespace simcar

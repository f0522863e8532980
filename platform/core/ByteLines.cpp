/*
 * Finds the first line of a byte view without copying it, and turns a line's bytes into text
 * separately.
 */
#include "platform/core/ByteLines.h"

#include <algorithm>
#include <cstring>

namespace ByteLines {

Cut CutLine(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {}; // an empty view may have no data at all to search
    // One byte more leaves room for the LF of a line of exactly MaxLineLength bytes.
    const qsizetype searched = std::min(bytes.size(), MaxLineLength + 1);
    const void* lf = std::memchr(bytes.data(), '\n', size_t(searched));
    if (!lf)
        return searched > MaxLineLength ? Cut{Cut::Kind::TooLong, {}, searched} : Cut{};
    const qsizetype end = static_cast<const char*>(lf) - bytes.data();
    // "abc" CR LF gives a text of 3 bytes and 5 used.
    const qsizetype length = end > 0 && bytes[end - 1] == '\r' ? end - 1 : end;
    return {Cut::Kind::Line, bytes.first(length), end + 1};
}

QString LineText(QByteArrayView line)
{
    QString text(line.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        out[i] = byte < 0x80 ? QChar(byte) : QChar(QChar::ReplacementCharacter);
    }
    return text;
}

} // namespace ByteLines

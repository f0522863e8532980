#pragma once
// Text lines in received bytes, cut by one rule for every reader of a stream (the line client,
// the camera's multipart reader): a line runs to the next LF and is taken without it and without
// one CR before it; a line longer than MaxLineLength (without its LF) cannot be read.
#include <QByteArrayView>
#include <QString>

namespace ByteLines {

inline constexpr qsizetype MaxLineLength = 16384;

struct Cut {
    enum class Kind {
        Line,       // Text is the line; Used bytes (with its line end) are read
        Incomplete, // no LF yet: more bytes are needed
        TooLong,    // no LF within MaxLineLength + 1 bytes: those Used bytes are dropped
    };
    Kind What = Kind::Incomplete;
    QByteArrayView Text;
    qsizetype Used = 0;
};

// The first line of bytes.
Cut CutLine(QByteArrayView bytes);

// A line's bytes as text: ASCII as it is, every byte of 0x80 and above U+FFFD.
QString LineText(QByteArrayView line);

} // namespace ByteLines

/*
 * Finds where images begin in a multipart stream by judging header lines one at a time until a
 * blank line ends their block. ReadOn cuts lines from bytes already received and feeds them to
 * Line, whose state outlasts the call, so a block may span several buffers. Image bytes are not
 * consumed here: the caller takes them before giving further lines.
 */
#include "camera/MultipartReader.h"

#include "platform/core/ByteLines.h"

namespace {

constexpr QByteArrayView ContentLengthPrefix("content-length:");

bool IsBlank(char c)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and count as
    // blank.
    return static_cast<unsigned char>(c) <= ' ';
}

// Without blanks and controls (every byte up to and including 0x20) at both ends.
QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

// Whether text starts with prefix (lower case), ignoring the case of ASCII letters.
bool StartsWithAnyCase(QByteArrayView text, QByteArrayView prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c) != prefix[i])
            return false;
    }
    return true;
}

// A decimal 32-bit integer with an optional sign; fallback when the text is anything else.
qint32 ToInt32Def(QByteArrayView text, qint32 fallback)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return fallback;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return fallback;
        value = value * 10 + (text[i] - '0');
        // Stopping here keeps value far from overflow; the extra 1 lets "-2147483648" through,
        // while "2147483648" falls to the range check below.
        if (value > qint64(INT32_MAX) + 1)
            return fallback;
    }
    value = negative ? -value : value;
    return value < INT32_MIN || value > INT32_MAX ? fallback : qint32(value);
}

} // namespace

void MultipartReader::Restart()
{
    FLastLineEmpty = true;
    FPendingLength = 0;
    FBlock = {};
}

MultipartReader::Step MultipartReader::ReadOn(QByteArrayView bytes)
{
    qsizetype used = 0;
    for (;;) {
        const ByteLines::Cut cut = ByteLines::CutLine(bytes.sliced(used));
        switch (cut.What) {
        case ByteLines::Cut::Kind::Incomplete:
            // An unfinished line is left out of used, so the caller can offer it again with more
            // bytes behind it.
            return {Next::Nothing, 0, used};
        case ByteLines::Cut::Kind::TooLong:
            return {Next::LineTooLong, 0, used + cut.Used};
        case ByteLines::Cut::Kind::Line:
            break;
        }
        used += cut.Used;
        Step step = Line(cut.Text);
        if (step.What != Next::Nothing) {
            step.Used = used;
            return step;
        }
    }
}

MultipartReader::Step MultipartReader::Line(QByteArrayView raw)
{
    QByteArrayView line = Trimmed(raw);
    if (StartsWithAnyCase(line, ContentLengthPrefix)) {
        line = Trimmed(line.sliced(ContentLengthPrefix.size()));
        FPendingLength = ToInt32Def(line, 0);
        // Set even for a zero or unreadable length, so such a part yields no image rather than an
        // unsized one.
        FBlock.HasLength = true;
    }
    FLastLineEmpty = line.isEmpty();
    if (!FLastLineEmpty) {
        ++FBlock.Lines;
        FBlock.IsPart = FBlock.IsPart || line.startsWith("--");
        FBlock.Bytes += raw.size();
    }
    // The block is not cleared here, so every later line gives HeaderTooLong again until Restart.
    if (FBlock.Lines > MaxHeadLines || FBlock.Bytes > MaxHeadBytes)
        return {Next::HeaderTooLong};
    if (FLastLineEmpty && FPendingLength > 0) {
        FBlock = {};
        return {Next::Image, FPendingLength};
    }
    if (FLastLineEmpty && FBlock.Lines > 0) {
        // "--b", a type line and a blank line give UnsizedImage; lines without a leading "--" give
        // nothing.
        const bool unsized = FBlock.IsPart && !FBlock.HasLength;
        FBlock = {};
        if (unsized)
            return {Next::UnsizedImage};
    }
    return {};
}

MultipartReader::Step MultipartReader::LineFailed()
{
    // Only a failure straight after a blank line with a length pending still yields the image;
    // otherwise the block's counts stand.
    if (FLastLineEmpty && FPendingLength > 0) {
        FBlock = {};
        return {Next::Image, FPendingLength};
    }
    return {};
}

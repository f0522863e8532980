/*
 * Runs a small state machine over the input: size line, data, line end, back to size, and after a
 * size of 0 the trailer. Decode copies data straight to the body and collects line bytes in FLine;
 * EndOfLine judges each finished line and picks the next step. FStep, FLeft and FLine persist
 * between calls, so a cut may fall inside a number or between CR and LF.
 */
#include "platform/core/ChunkedDecoder.h"

#include <algorithm>
#include <utility>

namespace {

// The chunk size at the front of a chunk-size line (extensions after ';' ignored); -1 if none.
qint64 ChunkSize(const QByteArray& line)
{
    const qsizetype semicolon = line.indexOf(';');
    const QByteArray digits = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
    if (digits.isEmpty())
        return -1;
    qint64 size = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        // "1A" gives 1, then 1 * 16 + 10 = 26.
        size = size * 16 + digit;
        // Tested at each digit, so size is at most 2^40 before it is multiplied and cannot
        // overflow.
        if (size > ChunkedDecoder::MaxChunkSize)
            return -1;
    }
    return size;
}

} // namespace

void ChunkedDecoder::Reset()
{
    FStep = Step::Size;
    FLeft = 0;
    FLine.clear();
}

qsizetype ChunkedDecoder::Decode(QByteArrayView input, QByteArray& body)
{
    qsizetype taken = 0;
    while (taken < input.size() && FStep != Step::Finished) {
        const QByteArrayView rest = input.sliced(taken);
        if (FStep == Step::Data) {
            const qsizetype take = qsizetype(std::min<qint64>(FLeft, rest.size()));
            body.append(rest.first(take));
            taken += take;
            FLeft -= take;
            if (FLeft == 0)
                FStep = Step::DataEnd;
            continue;
        }
        // Size lines, the line end after the data and trailer lines are read up to their LF.
        const qsizetype lf = rest.indexOf('\n');
        const qsizetype take = lf < 0 ? rest.size() : lf;
        FLine.append(rest.first(take));
        // FLine includes what earlier calls brought, so a line arriving in small pieces meets the
        // same limit.
        if (FLine.size() > MaxLineLength)
            throw EChunkFraming(QStringLiteral("Bad chunk framing: line too long"));
        taken += take;
        if (lf < 0)
            break;
        ++taken; // the LF
        EndOfLine();
    }
    return taken;
}

void ChunkedDecoder::EndOfLine()
{
    QByteArray line = std::exchange(FLine, QByteArray());
    if (line.endsWith('\r'))
        line.chop(1);
    switch (FStep) {
    case Step::Size: {
        const qint64 size = ChunkSize(line);
        if (size < 0)
            throw EChunkFraming(QStringLiteral("Bad chunk framing: chunk size expected"));
        FLeft = size;
        FStep = size == 0 ? Step::Trailer : Step::Data;
        break;
    }
    case Step::DataEnd:
        // A chunk longer than its stated size leaves its surplus here and is refused.
        if (!line.isEmpty())
            throw EChunkFraming(QStringLiteral("Bad chunk framing: no line end after chunk data"));
        FStep = Step::Size;
        break;
    case Step::Trailer:
        if (line.isEmpty())
            FStep = Step::Finished;
        break;
    // Decode takes data without lines and stops at Finished, so neither gets here.
    case Step::Data:
    case Step::Finished:
        break;
    }
}

/*
 * Judges frames one at a time and keeps running totals for a closing report. Add counts a frame's
 * bytes before decoding it, so damaged frames weigh in the byte figures and the rate but not in
 * the list of pixel sizes. Summary only reads the totals, so it also works before the first frame.
 */
#include "tools/camprobe/FrameTally.h"

#include "camera/FramePicture.h"

#include <algorithm>

namespace {

// The verdict needs no pixels: the smallest picture costs the least, and the frame is judged
// whole or damaged exactly as for the view.
constexpr QSizeF VerdictBox(1, 1);

QString SizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

FrameVerdict DecodeFrame(const QByteArray& bytes)
{
    const FrameDecode decode = DecodeFramePicture(bytes, VerdictBox);
    FrameVerdict verdict;
    verdict.Format = decode.Format;
    verdict.Decoded = decode.Picture.has_value();
    if (verdict.Decoded)
        verdict.Size = decode.FrameSize;
    else
        verdict.Problem = decode.Problem;
    return verdict;
}

FrameVerdict FrameTally::Add(const QByteArray& frame)
{
    const qint64 bytes = frame.size();
    // FReceived still holds the count before this frame: on the first one the initial 0 must not
    // win as the minimum, so the increment has to come later.
    FMinBytes = FReceived == 0 ? bytes : std::min(FMinBytes, bytes);
    FMaxBytes = std::max(FMaxBytes, bytes);
    FTotalBytes += bytes;
    ++FReceived;

    FrameVerdict verdict = DecodeFrame(frame);
    if (verdict.Decoded) {
        ++FDecoded;
        const auto known = std::find_if(FSizes.begin(), FSizes.end(), [&](const auto& s) { return s.first == verdict.Size; });
        if (known == FSizes.end())
            FSizes.emplace_back(verdict.Size, 1);
        else
            ++known->second;
    }
    return verdict;
}

QStringList FrameTally::Summary(double seconds) const
{
    QStringList lines;
    lines << QStringLiteral("frames received: %1").arg(FReceived);
    lines << QStringLiteral("frames decoded: %1").arg(FDecoded);
    lines << QStringLiteral("frames undecodable: %1").arg(FReceived - FDecoded);
    // Undecodable frames count in the rate too: 45 received in 30 s give 1.5. A time of 0 gives
    // 0.0 instead of a division by zero.
    lines << QStringLiteral("frames per second: %1").arg(seconds > 0 ? FReceived / seconds : 0.0, 0, 'f', 1);
    if (FReceived > 0)
        lines << QStringLiteral("frame bytes: smallest %1, mean %2, largest %3")
                     .arg(FMinBytes)
                     .arg(qRound64(double(FTotalBytes) / FReceived))
                     .arg(FMaxBytes);
    else
        lines << QStringLiteral("frame bytes: -");
    QStringList sizes;
    // A lone size stands without its count; two read like "640x480 (12), 320x240 (3)".
    for (const auto& [size, count] : FSizes)
        sizes << (FSizes.size() == 1 ? SizeText(size) : QStringLiteral("%1 (%2)").arg(SizeText(size)).arg(count));
    lines << QStringLiteral("frame size: ") + (sizes.isEmpty() ? QStringLiteral("-") : sizes.join(QStringLiteral(", ")));
    lines << QStringLiteral("empty frames: %1").arg(FEmpty);
    return lines;
}

#include "tools/camprobe/FrameTally.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr char JpegCategory[] = "qt.gui.imageio.jpeg";

std::atomic<QtMessageHandler> PreviousHandler{nullptr};
// Set while this thread decodes a frame: the codec's complaints about it go here.
thread_local QStringList* CodecComplaints = nullptr;

void CodecWarningHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (CodecComplaints && type != QtDebugMsg && context.category && std::strcmp(context.category, JpegCategory) == 0) {
        CodecComplaints->append(text);
        return;
    }
    if (const QtMessageHandler previous = PreviousHandler.load())
        previous(type, context, text);
}

QString SizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

void CatchCodecWarnings()
{
    PreviousHandler = qInstallMessageHandler(&CodecWarningHandler);
}

FrameVerdict DecodeFrame(const QByteArray& bytes)
{
    FrameVerdict verdict;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);

    QStringList complaints;
    CodecComplaints = &complaints;
    QImageReader reader(&buffer);
    verdict.Format = reader.format(); // found from the content; read() forgets it
    const QImage image = reader.read();
    CodecComplaints = nullptr;

    if (image.isNull()) {
        verdict.Problem = reader.errorString();
        if (!complaints.isEmpty())
            verdict.Problem += QStringLiteral(" (") + complaints.first().trimmed() + u')';
        return verdict;
    }
    if (!complaints.isEmpty()) {
        verdict.Problem = QStringLiteral("damaged: ") + complaints.first().trimmed();
        return verdict;
    }
    verdict.Decoded = true;
    verdict.Size = image.size();
    return verdict;
}

FrameVerdict FrameTally::Add(const QByteArray& frame)
{
    const qint64 bytes = frame.size();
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
    lines << QStringLiteral("frames per second: %1").arg(seconds > 0 ? FReceived / seconds : 0.0, 0, 'f', 1);
    if (FReceived > 0)
        lines << QStringLiteral("frame bytes: %1/%2/%3")
                     .arg(FMinBytes)
                     .arg(qRound64(double(FTotalBytes) / FReceived))
                     .arg(FMaxBytes);
    else
        lines << QStringLiteral("frame bytes: -");
    QStringList sizes;
    for (const auto& [size, count] : FSizes)
        sizes << (FSizes.size() == 1 ? SizeText(size) : QStringLiteral("%1 (%2)").arg(SizeText(size)).arg(count));
    lines << QStringLiteral("frame size: ") + (sizes.isEmpty() ? QStringLiteral("-") : sizes.join(QStringLiteral(", ")));
    lines << QStringLiteral("empty frames: %1").arg(FEmpty);
    return lines;
}

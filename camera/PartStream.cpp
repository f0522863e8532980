#include "camera/PartStream.h"

#include "camera/LateFrames.h"

#include <utility>

namespace {

using Next = MultipartReader::Next;

static_assert(UnsizedPartScanner::NeedMore == LineClient::NeedMore, "the scanner answers the line client");

// Bytes received ahead of the reading, at the most, to count the whole images waiting: some
// dozens of a camera's pictures.
constexpr qsizetype MaxLookAheadBytes = 4 * 1024 * 1024;

} // namespace

void PartStream::Restart()
{
    FReader.Restart();
    FWaiting.reset();
}

MultipartReader::Step PartStream::Next(bool& silent)
{
    if (FClient.Aborted())
        throw ELineClientAborted();
    MultipartReader::Step step;
    if (FWaiting) {
        step = *std::exchange(FWaiting, std::nullopt);
    } else {
        FScanner = UnsizedPartScanner();
        for (;;) {
            step = FReader.ReadOn(FClient.Buffered());
            FClient.Skip(step.Used);
            if (step.What != Next::Nothing || step.Used > 0)
                break;
            switch (FClient.ReceiveMore()) {
            case LineClient::Fill::Got:
                continue;
            case LineClient::Fill::TimedOut:
                silent = true;
                return step;
            case LineClient::Fill::Closed:
                FClient.Skip(FClient.Buffered().size()); // a line that can never be completed
                throw ELineClientError(QStringLiteral("Connection closed"));
            }
        }
    }
    if (step.What == Next::LineTooLong)
        throw ELineClientError(QStringLiteral("Line longer than %1 bytes").arg(LineClient::MaxLineLength));
    return step;
}

bool PartStream::ReadImage(const MultipartReader::Step& step, TMemoryStream& stream)
{
    if (step.What == Next::Image) {
        if (step.Length > MaxFrameBytes)
            throw Exception(QStringLiteral("Frame too large")); // before anything is allocated
        FClient.ReadStream(stream, step.Length);
        return true;
    }
    // A part whose header block ended without a length: the image is found in the bytes
    // themselves, within the same bound as a length.
    UnsizedPartScanner& part = FScanner;
    FClient.ReadScanned(stream, [&part](QByteArrayView body) { return part.Scan(body); },
                        MaxFrameBytes + LineClient::MaxLineLength);
    if (stream.isEmpty())
        return false;
    stream.truncate(part.ImageEnd());
    stream.remove(0, part.ImageStart());
    if (stream.size() > MaxFrameBytes)
        throw Exception(QStringLiteral("Frame too large"));
    return true;
}

int PartStream::TakeNewest(TMemoryStream& image)
{
    FReader.ImageDelivered();
    FClient.TakeAvailable(MaxLookAheadBytes);
    const LateFrames late = ReadLateFrames(FReader, FClient.Buffered());
    if (late.Whole > 0)
        image = late.Newest.toByteArray();
    FClient.Skip(late.Used);
    if (late.Next.What != Next::Nothing) {
        FWaiting = late.Next;
        FScanner = late.Scanner;
    }
    return late.Whole;
}

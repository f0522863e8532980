#pragma once
// The parts of the camera's stream, read from the line client's buffer: the multipart reader
// reads on through the bytes received, more are received while they hold no whole line, and
// each image is read as the reader asks: by its length straight into its own buffer, or by its
// own markers. For an owner that wants the newest picture, the images that came whole meanwhile
// are read on from what is buffered (LateFrames) and all but the newest passed over. No
// reports: the stream worker tells its owner what happens.
#include "camera/MJPEGDecoderTypes.h"
#include "camera/MultipartReader.h"
#include "camera/UnsizedPart.h"
#include "platform/core/LineClient.h"

#include <optional>

class PartStream {
public:
    // Part lengths above this fail as a bad frame, before anything is allocated.
    static constexpr qint64 MaxFrameBytes = 64 * 1024 * 1024;

    explicit PartStream(LineClient& client) : FClient(client) {}

    // A new connection: nothing read on it yet.
    void Restart();
    // Whether the next step was read already (by the look-ahead): it belongs to the connection
    // as buffered input does.
    bool StepWaiting() const { return FWaiting.has_value(); }

    // The next step. silent: nothing came for the read time-out (the step is Nothing). Throws
    // as a line read does (ELineClientError) when the connection ends in the middle of a line
    // and for a line too long to read; ELineClientAborted once the client is aborted.
    MultipartReader::Step Next(bool& silent);
    // A line could not be read: what the reader asks for now (MultipartReader::LineFailed).
    MultipartReader::Step LineFailed() { return FReader.LineFailed(); }

    // Reads the image the step (Image or UnsizedImage) asks for into stream; false when there
    // is none (a part without a length that is no JPEG: its bytes are read on as lines). Throws
    // ELineClientError when the read fails, Exception for an image too large.
    bool ReadImage(const MultipartReader::Step& step, TMemoryStream& stream);
    // The image read was handed over: no length is pending any more.
    void Delivered() { FReader.ImageDelivered(); }
    // Once an image has been read (and in place of Delivered): receives what has come meanwhile
    // without waiting and reads on through it. When whole images came after it, image becomes
    // the newest of them. Returns how many images were passed over.
    int TakeNewest(TMemoryStream& image);

private:
    LineClient& FClient;
    MultipartReader FReader;
    // The step the look-ahead read already, and for an image without a length its scan so far.
    std::optional<MultipartReader::Step> FWaiting;
    UnsizedPartScanner FScanner;
};

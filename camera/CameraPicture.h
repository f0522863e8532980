#pragma once
// The camera view's side of the stream, without a window: the picture for each frame at the
// size the view draws it, decoded ahead on the stream worker where it can be, and the frame on
// show, kept to show it again when the view changes size.
#include "camera/MJPEGDecoderTypes.h"

#include <QImage>
#include <QSizeF>
#include <mutex>
#include <optional>

class CameraPicture {
public:
    // UI thread: the box the view draws into now, in device pixels.
    void SetBox(QSizeF box);

    // Stream worker, before it hands the frame over: decodes it for the box set last, so that
    // the UI thread only has to show the result. Frames without bytes are left alone.
    void Prepare(const TMemoryStream& frame);

    // UI thread: the picture for a frame handed over, for the given box (which becomes the box
    // set last): the one prepared for this frame and box, or one decoded here. None when the
    // frame cannot be shown; the view keeps its picture and this the frame on show. An empty
    // frame gives an empty picture and forgets the frame on show.
    std::optional<QImage> Show(const TMemoryStream& frame, QSizeF box);

    // UI thread: the frame on show decoded again for a new box; none when no frame is on show.
    std::optional<QImage> Reshow(QSizeF box);

    // Any thread: a frame prepared on the stream worker has not been asked for by Show yet; its
    // worker is handing it over (or was, when that hand-over was dropped).
    bool Prepared() const;

private:
    mutable std::mutex FMutex;
    QSizeF FBox;                     // guarded by FMutex
    TMemoryStream FPreparedFrame;    // guarded: shares the frame's bytes, which name it
    QSizeF FPreparedBox;             // guarded
    std::optional<QImage> FPrepared; // guarded
    TMemoryStream FShown;            // UI thread only
};

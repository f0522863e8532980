#include "camera/CameraPicture.h"

#include "camera/FramePicture.h"

void CameraPicture::SetBox(QSizeF box)
{
    const std::lock_guard lock(FMutex);
    FBox = box;
}

void CameraPicture::Prepare(const TMemoryStream& frame)
{
    if (frame.isEmpty())
        return;
    QSizeF box;
    {
        const std::lock_guard lock(FMutex);
        box = FBox;
    }
    // Decoded without the lock: the UI thread may set a new box meanwhile, and then decodes again.
    std::optional<QImage> picture = FramePicture(frame, box);
    const std::lock_guard lock(FMutex);
    FPreparedFrame = frame;
    FPreparedBox = box;
    FPrepared = std::move(picture);
}

std::optional<QImage> CameraPicture::Show(const TMemoryStream& frame, QSizeF box)
{
    std::optional<std::optional<QImage>> prepared;
    {
        const std::lock_guard lock(FMutex);
        FBox = box;
        // Holding the prepared frame's bytes keeps their address from naming another frame.
        if (!frame.isEmpty() && FPreparedFrame.isSharedWith(frame) && FPreparedBox == box)
            prepared = std::move(FPrepared);
        FPreparedFrame.clear();
        FPrepared.reset();
    }
    std::optional<QImage> picture = prepared ? std::move(*prepared) : FramePicture(frame, box);
    if (picture)
        FShown = frame; // shares the bytes; an empty frame forgets them
    return picture;
}

std::optional<QImage> CameraPicture::Reshow(QSizeF box)
{
    SetBox(box);
    if (FShown.isEmpty())
        return std::nullopt;
    return FramePicture(FShown, box);
}

bool CameraPicture::Prepared() const
{
    const std::lock_guard lock(FMutex);
    return !FPreparedFrame.isEmpty();
}

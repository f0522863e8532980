#pragma once
// What the camera view shows of one frame: the left half of the car's picture (w div 2 columns,
// every row), decoded no larger than the view draws it. Window-free, so the view's handler only
// hands over the frame and its box.
#include "camera/MJPEGDecoderTypes.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>

// The left half of a w x h frame: (w div 2) x h, empty for a frame 1 pixel wide.
QSize LeftHalfSize(QSize frame);

// The pixel size at which a picture is drawn when fitted, proportions kept, into a box of the
// given size in device pixels; the picture's own size when the box is not smaller (or has no
// size yet). Rounded up, so a picture decoded at this size is never scaled up to be drawn.
QSize DrawnSize(QSize picture, QSizeF box);

// How one frame decodes for a box (device pixels).
struct FrameDecode {
    // The picture to show: the frame's left half at its drawn size; an empty picture (the view
    // goes blank) for an empty frame or one without a half. None for a frame that is no image or
    // a damaged one (truncated, corrupt data): the view keeps its previous picture.
    std::optional<QImage> Picture;
    QSize FrameSize;   // the whole frame's size as its header gives it; invalid when unreadable
    QByteArray Format; // "jpeg", or the image format Qt's readers found
    QString Problem;   // why there is no picture
};

// Decodes a frame for the view. JPEG frames go through libjpeg-turbo, which decodes only the
// left half, scaled by the DCT to the smallest size not below the drawn one, straight into the
// view's 32-bit pixels; other image formats through Qt's readers. Never throws for what a
// camera sends.
FrameDecode DecodeFramePicture(const TMemoryStream& frame, QSizeF box);

// The picture part of DecodeFramePicture.
std::optional<QImage> FramePicture(const TMemoryStream& frame, QSizeF box);

#pragma once
// What the camera view shows of one frame: the left half of the car's picture (w div 2 columns,
// every row), decoded no larger than the view draws it. Window-free, so the view's handler only
// hands over the frame and its box.
#include "camera/MJPEGDecoderTypes.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <optional>

// The left half of a w x h frame: (w div 2) x h, empty for a frame 1 pixel wide.
QSize LeftHalfSize(QSize frame);

// The pixel size at which a picture is drawn when fitted, proportions kept, into a box of the
// given size in device pixels; the picture's own size when the box is not smaller (or has no
// size yet). Rounded up, so a picture decoded at this size is never scaled up to be drawn.
QSize DrawnSize(QSize picture, QSizeF box);

// The picture to show for a frame drawn into a box (device pixels): the frame's left half,
// at its drawn size where that is smaller. An empty frame gives an empty picture (the view goes
// blank). Nothing for a frame that is no image or a damaged one (truncated, corrupt data): the
// view keeps its previous picture. Never throws for what a camera sends.
std::optional<QImage> FramePicture(const TMemoryStream& frame, QSizeF box);

#pragma once
// JPEG coding of the camera's frames with libjpeg-turbo, straight from 32-bit pixels: the
// world's frames are coded many times a second, and Qt's writer, which converts every row
// first, takes half as long again for them.
#include <QByteArray>
#include <QImage>

namespace simcar {

// Codes a picture of 32-bit pixels (QImage::Format_RGB32) at the given quality, 4:2:0, as
// cameras send; an empty array when libjpeg-turbo fails (it runs out of memory).
QByteArray EncodeJpegTurbo(const QImage& picture, int quality);

} // namespace simcar

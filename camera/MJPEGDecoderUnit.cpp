#include "camera/MJPEGDecoderUnit.h"

// Stub until the camera stream is built.
std::shared_ptr<TMJPEGDecoder> TMJPEGDecoder::Create()
{
    return std::shared_ptr<TMJPEGDecoder>(new TMJPEGDecoder());
}
TMJPEGDecoder::TMJPEGDecoder() = default;
TMJPEGDecoder::~TMJPEGDecoder() = default;
void TMJPEGDecoder::Connect(const QString&, const QString&, const QString&) {}
void TMJPEGDecoder::Disconnect() {}

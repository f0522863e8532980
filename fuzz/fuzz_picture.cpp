// The camera view's picture of a frame: DecodeFramePicture over any bytes, for the boxes the
// view meets (not laid out yet, the window's camera area, one device pixel). It never throws or
// crashes, and a picture it gives is the frame's left half at exactly its drawn size.
#include "camera/FramePicture.h"
#include "fuzz/FuzzCheck.h"

namespace {

const QSizeF Boxes[] = {QSizeF(), QSizeF(489, 233), QSizeF(1, 1)};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray frame = FuzzBytes(data, size);
    for (const QSizeF& box : Boxes) {
        const FrameDecode decode = DecodeFramePicture(frame, box);
        if (!decode.Picture) {
            FUZZ_REQUIRE(!decode.Problem.isEmpty());
            continue;
        }
        const QSize half = LeftHalfSize(decode.FrameSize);
        if (decode.Picture->isNull()) {
            FUZZ_REQUIRE(frame.isEmpty() || half.isEmpty());
            continue;
        }
        FUZZ_REQUIRE(decode.Picture->size() == DrawnSize(half, box));
        if (decode.Format == "jpeg")
            FUZZ_REQUIRE(decode.Picture->format() == QImage::Format_RGB32);
    }
    return 0;
}

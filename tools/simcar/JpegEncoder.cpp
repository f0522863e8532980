#include "tools/simcar/JpegEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include <jpeglib.h>

namespace simcar {
namespace {

// libjpeg-turbo reads the 32-bit pixels as they lie in memory.
constexpr J_COLOR_SPACE Rgb32Space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
constexpr int BytesPerPixel = 4;

// One coding's libjpeg state, outside the function that calls setjmp, so nothing that
// function changes is lost by the longjmp.
struct JpegEncode {
    jpeg_error_mgr Errors{}; // first: libjpeg hands back a pointer to it
    jpeg_compress_struct Info{};
    std::jmp_buf Exit{};
    unsigned char* Out = nullptr; // malloc'ed by libjpeg
    unsigned long OutSize = 0;
};

[[noreturn]] void OnError(j_common_ptr info)
{
    static_assert(std::is_standard_layout_v<JpegEncode>);
    std::longjmp(reinterpret_cast<JpegEncode*>(info->err)->Exit, 1);
}

void Silent(j_common_ptr) {}

// Between setjmp and the end only plain C data is used, so the longjmp skips no destructor.
bool RunJpeg(JpegEncode& encode, const uchar* pixels, int width, int height, qsizetype stride, int quality) noexcept
{
    j_compress_ptr info = &encode.Info;
    info->err = jpeg_std_error(&encode.Errors);
    encode.Errors.error_exit = OnError;
    encode.Errors.output_message = Silent;
    if (setjmp(encode.Exit)) {
        jpeg_destroy_compress(info);
        return false;
    }
    jpeg_create_compress(info);
    jpeg_mem_dest(info, &encode.Out, &encode.OutSize);
    info->image_width = JDIMENSION(width);
    info->image_height = JDIMENSION(height);
    info->input_components = BytesPerPixel;
    info->in_color_space = Rgb32Space;
    jpeg_set_defaults(info); // YCbCr 4:2:0, the usual tables
    jpeg_set_quality(info, quality, TRUE);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + qsizetype(info->next_scanline) * stride);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    jpeg_destroy_compress(info);
    return true;
}

} // namespace

QByteArray EncodeJpegTurbo(const QImage& picture, int quality)
{
    if (picture.isNull() || picture.format() != QImage::Format_RGB32)
        return {};
    JpegEncode encode;
    const bool done = RunJpeg(encode, picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine(), quality);
    QByteArray bytes;
    if (done)
        bytes = QByteArray(reinterpret_cast<const char*>(encode.Out), qsizetype(encode.OutSize));
    std::free(encode.Out);
    return bytes;
}

} // namespace simcar

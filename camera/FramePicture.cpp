#include "camera/FramePicture.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRect>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>

#include <jpeglib.h>
// jerror.h after jpeglib.h: it names the message codes.
#include <jerror.h>

namespace {

// Frames whose decoded picture, or whose decoder's working memory, would take more than this
// are not shown: no camera picture needs that much, and a header may claim anything.
constexpr std::size_t MaxPictureBytes = 256u * 1024u * 1024u;

// libjpeg reads every 8x8 block of a scan's components, whatever size it decodes to, and a few
// bytes can ask for a great many: arithmetic coding turns the zeros it reads past the data into
// blocks, so 114 bytes claiming 65500x65500 held the decoder for 5.4 s (186 bytes, 38656x4096:
// 1.0 s), and 10 KB of progressive frame brought 897 scans of 2048x2048 (1.4 s). A frame whose
// scans ask for more block reads than this, or that brings more scans, is not shown: it would
// hold the stream worker, or the UI thread, for more than about 0.3 s. Every frame a camera
// sends is within: 4K is 0.2 Mi blocks (1.0 Mi in a progressive frame's usual ten scans), 8K
// with full colour 1.5 Mi.
constexpr std::uint64_t MaxBlockReads = 1536u * 1024u;
constexpr int MaxScans = 1000;

constexpr int BytesPerPixel = 4;
// Rows asked of libjpeg per call: it hands out two at a time for 4:2:0 frames.
constexpr int RowsPerRead = 4;

// The 32-bit pixels the view paints (QImage::Format_RGB32, 0xffRRGGBB in native order), as
// libjpeg-turbo writes them itself: no conversion pass afterwards. The X byte comes out 0xff.
constexpr J_COLOR_SPACE Rgb32Space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// Pixel memory for the pictures, used again from frame to frame. Every frame of a stream needs
// the same buffers of a few hundred KiB: the DCT's output and the picture scaled from it. Freed,
// the C library may give such blocks back to the system at once (it maps blocks above one
// threshold afresh for every call, and trims free memory at the top of its heap beyond another,
// thresholds that move with the sizes it has met), and each frame then faults its pages in anew.
// Whether a frame size meets that depends on what else was allocated and freed meanwhile: a
// 640x480 stream decoded for the designed view did, at over 40 page faults a frame, which on a
// virtual machine doubled the decode's time. Kept here, the pages stay mapped. A buffer comes
// back when the last copy of its picture is let go of, on whichever thread that happens.
class PixelStore {
public:
    static PixelStore& Instance()
    {
        // Never destroyed: a picture may be let go of after the statics' end.
        static PixelStore* const store = new PixelStore;
        return *store;
    }

    // A buffer of at least the given size, aligned as malloc aligns; null when there is no memory.
    uchar* Take(std::size_t bytes) noexcept
    {
        {
            const std::lock_guard lock(FMutex);
            // The most recently given back first: its pages are the likeliest to be in the cache.
            for (std::size_t i = FCount; i-- > 0;) {
                if (FKept[i].Bytes != bytes)
                    continue;
                uchar* const block = FKept[i].Block;
                FKeptBytes -= bytes;
                std::move(FKept.begin() + std::ptrdiff_t(i) + 1, FKept.begin() + std::ptrdiff_t(FCount),
                          FKept.begin() + std::ptrdiff_t(i));
                --FCount;
                return block + Header;
            }
        }
        auto* const block = static_cast<uchar*>(std::malloc(Header + bytes));
        if (!block)
            return nullptr;
        std::memcpy(block, &bytes, sizeof bytes);
        return block + Header;
    }

    // Gives back a buffer that Take handed out (null is ignored). Frees the oldest kept buffers
    // beyond the store's bounds.
    void Give(uchar* pixels) noexcept
    {
        if (!pixels)
            return;
        uchar* const block = pixels - Header;
        std::size_t bytes = 0;
        std::memcpy(&bytes, block, sizeof bytes);
        uchar* spent[MaxKept + 1] = {};
        std::size_t freed = 0;
        {
            const std::lock_guard lock(FMutex);
            if (bytes <= MaxKeptBytes) {
                if (FCount == MaxKept)
                    spent[freed++] = DropOldest();
                FKept[FCount++] = {block, bytes};
                FKeptBytes += bytes;
            } else
                spent[freed++] = block;
            while (FKeptBytes > MaxKeptBytes)
                spent[freed++] = DropOldest();
        }
        for (std::size_t i = 0; i < freed; ++i)
            std::free(spent[i]);
    }

private:
    // Between two frames of a stream two come back: the DCT's output and the picture the view
    // let go of; the rest is room for the sizes of a view that changes size.
    static constexpr std::size_t MaxKept = 4;
    // Beyond this the pictures are so large that a fault per page is a small part of their cost.
    static constexpr std::size_t MaxKeptBytes = 32u * 1024u * 1024u;
    // The buffer's size, in front of it; as large as malloc's alignment, which the pixels keep.
    static constexpr std::size_t Header = alignof(std::max_align_t);
    static_assert(Header >= sizeof(std::size_t));

    struct Kept {
        uchar* Block;
        std::size_t Bytes;
    };

    // Under the lock; there is at least one kept buffer.
    uchar* DropOldest() noexcept
    {
        const Kept oldest = FKept[0];
        std::move(FKept.begin() + 1, FKept.begin() + std::ptrdiff_t(FCount), FKept.begin());
        --FCount;
        FKeptBytes -= oldest.Bytes;
        return oldest.Block;
    }

    std::mutex FMutex;
    std::array<Kept, MaxKept> FKept{}; // oldest first; FCount of them are in use
    std::size_t FCount = 0;
    std::size_t FKeptBytes = 0;
};

void GiveBackPixels(void* pixels)
{
    PixelStore::Instance().Give(static_cast<uchar*>(pixels));
}

// A 32-bit picture in the store's memory; a null image when there is no memory.
QImage StoredPicture(QSize size, QImage::Format format)
{
    const auto stride = std::size_t(size.width()) * BytesPerPixel;
    uchar* const pixels = PixelStore::Instance().Take(stride * std::size_t(size.height()));
    if (!pixels)
        return QImage();
    QImage picture(pixels, size.width(), size.height(), qsizetype(stride), format, GiveBackPixels, pixels);
    if (picture.isNull())
        GiveBackPixels(pixels);
    return picture;
}

bool IsJpeg(const QByteArray& bytes)
{
    return bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8;
}

// Warnings that mean the pixels are not the picture the camera took: the data ends early (a cut
// frame) or its coded data is corrupt. libjpeg fills such gaps with grey or smeared blocks and
// goes on. Every other warning leaves the picture whole: extraneous bytes before a marker, which
// many webcams leave in every frame, an unknown JFIF version, a bad ICC profile.
bool IsDamage(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        return true;
    default:
        return false;
    }
}

// One JPEG decode: what it needs, what it gives, and libjpeg's state. It lives outside the
// function that calls setjmp, so nothing that function changes is lost by the longjmp.
struct JpegDecode {
    jpeg_error_mgr Errors{}; // first: libjpeg hands back a pointer to it, which is the decode's
    jpeg_progress_mgr Progress{};
    jpeg_decompress_struct Info{};
    std::jmp_buf Exit{};
    char Text[JMSG_LENGTH_MAX] = {}; // why the decode ended early
    bool Damaged = false;            // it ended on a damaging warning, not on an error

    const uchar* Data = nullptr;
    std::size_t Size = 0;
    QSizeF Box;

    QSize Frame;        // the whole frame
    int Scans = 0;      // scans met so far
    std::uint64_t BlockReads = 0; // 8x8 blocks in these scans
    QSize Drawn;        // the left half at the size it is drawn
    QSize Decoded;      // the left half at the DCT's scale, trimmed to exactly the half's columns
    uchar* Pixels = nullptr; // from the PixelStore: Decoded.height() rows of Stride bytes
    std::size_t Stride = 0;
    bool Cmyk = false;
    bool AdobeInverted = false;
};

JpegDecode& DecodeOf(j_common_ptr info)
{
    static_assert(std::is_standard_layout_v<JpegDecode>);
    return *reinterpret_cast<JpegDecode*>(info->err);
}

[[noreturn]] void Leave(JpegDecode& decode, const char* why)
{
    std::snprintf(decode.Text, sizeof decode.Text, "%s", why);
    std::longjmp(decode.Exit, 1);
}

[[noreturn]] void OnError(j_common_ptr info)
{
    JpegDecode& decode = DecodeOf(info);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    Leave(decode, text);
}

// A damaging warning ends the decode at once: there is no picture to finish.
void OnMessage(j_common_ptr info, int level)
{
    if (level >= 0 || !IsDamage(info->err->msg_code))
        return; // trace output, or a warning that leaves the picture whole
    JpegDecode& decode = DecodeOf(info);
    decode.Damaged = true;
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    Leave(decode, text);
}

void Silent(j_common_ptr) {}

std::uint64_t BlocksOf(const jpeg_component_info& component)
{
    return std::uint64_t(component.width_in_blocks) * component.height_in_blocks;
}

std::uint64_t FrameBlocks(const jpeg_decompress_struct& info)
{
    std::uint64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i)
        blocks += BlocksOf(info.comp_info[i]);
    return blocks;
}

std::uint64_t ScanBlocks(const jpeg_decompress_struct& info)
{
    std::uint64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        blocks += BlocksOf(*info.cur_comp_info[i]);
    return blocks;
}

// Called before a scan's data is read and as its rows go by: ends a decode whose scans ask for
// too much.
void OnProgress(j_common_ptr common)
{
    const auto info = reinterpret_cast<j_decompress_ptr>(common);
    JpegDecode& decode = DecodeOf(common);
    if (info->input_scan_number == decode.Scans)
        return;
    decode.Scans = info->input_scan_number;
    decode.BlockReads += ScanBlocks(*info);
    if (decode.Scans > MaxScans)
        Leave(decode, "Picture has too many scans to show");
    // Lawful frames meet this too: a large progressive one reads its blocks once per scan.
    if (decode.BlockReads > MaxBlockReads)
        Leave(decode, "Picture needs too many block reads to show");
}

// The DCT scale in eighths that gives the smallest picture not below the drawn size, among the
// scales libjpeg-turbo has vectorised inverse DCTs for (1/8, 1/4, 1/2, 1): at 3/8, say, its plain
// C transform costs more than the larger 1/2 decode and the larger smooth scale together.
int ScaleEighths(QSize half, QSize drawn)
{
    const auto scaled = [](int length, int eighths) { return (qint64(length) * eighths + 7) / 8; };
    for (int eighths = 1; eighths < 8; eighths *= 2)
        if (scaled(half.width(), eighths) >= drawn.width() && scaled(half.height(), eighths) >= drawn.height())
            return eighths;
    return 8;
}

// Decodes into decode.Pixels; false when libjpeg gave up or met damage (decode.Text says why).
// Between setjmp and the end only plain C data is used, so the longjmp skips no destructor.
bool RunJpeg(JpegDecode& decode) noexcept
{
    j_decompress_ptr info = &decode.Info;
    info->err = jpeg_std_error(&decode.Errors);
    decode.Errors.error_exit = OnError;
    decode.Errors.emit_message = OnMessage;
    decode.Errors.output_message = Silent;
    if (setjmp(decode.Exit)) {
        jpeg_destroy_decompress(info);
        return false;
    }
    jpeg_create_decompress(info);
    info->mem->max_memory_to_use = long(MaxPictureBytes);
    jpeg_mem_src(info, decode.Data, static_cast<unsigned long>(decode.Size));
    jpeg_read_header(info, TRUE);
    decode.Frame = QSize(int(info->image_width), int(info->image_height));
    if (FrameBlocks(*info) > MaxBlockReads)
        Leave(decode, "Picture too large to show");
    decode.Progress.progress_monitor = OnProgress;
    info->progress = &decode.Progress;

    const QSize half = LeftHalfSize(decode.Frame);
    // A frame without a half is still decoded, at the smallest scale, to tell a whole frame (the
    // view goes blank) from a damaged one (the view keeps its picture).
    decode.Drawn = half.isEmpty() ? QSize() : DrawnSize(half, decode.Box);
    info->scale_num = half.isEmpty() ? 1 : unsigned(ScaleEighths(half, decode.Drawn));
    info->scale_denom = 8;
    decode.Cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    decode.AdobeInverted = info->saw_Adobe_marker;
    info->out_color_space = decode.Cmyk ? JCS_CMYK : Rgb32Space;
    jpeg_start_decompress(info);

    // The half at this scale, rounded up as libjpeg rounds the whole. A crop starts on an iMCU
    // column (ours at 0) and decodes whole iMCUs; the picture takes only the half's columns.
    const JDIMENSION halfWidth =
        half.isEmpty() ? info->output_width
                       : JDIMENSION((qint64(half.width()) * info->scale_num + info->scale_denom - 1) / info->scale_denom);
    if (halfWidth < info->output_width) {
        JDIMENSION offset = 0;
        JDIMENSION width = halfWidth;
        jpeg_crop_scanline(info, &offset, &width);
    }
    decode.Decoded = QSize(int(std::min(halfWidth, info->output_width)), int(info->output_height));
    decode.Stride = std::size_t(info->output_width) * BytesPerPixel;
    if (info->output_components != BytesPerPixel ||
        decode.Stride * info->output_height > MaxPictureBytes)
        Leave(decode, "Picture too large to show");
    decode.Pixels = PixelStore::Instance().Take(decode.Stride * info->output_height);
    if (!decode.Pixels)
        Leave(decode, "No memory for the picture");

    while (info->output_scanline < info->output_height) {
        JSAMPROW rows[RowsPerRead];
        const JDIMENSION count = std::min<JDIMENSION>(RowsPerRead, info->output_height - info->output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = decode.Pixels + decode.Stride * (info->output_scanline + i);
        jpeg_read_scanlines(info, rows, count);
    }
    // Every row is in; what follows in the data (up to the end marker) changes no pixel.
    jpeg_destroy_decompress(info);
    return true;
}

// CMYK frames (rare; never from a webcam) are converted in place. Adobe's writers store the
// inks inverted, as Qt's own reader also assumes.
void CmykToRgb32(uchar* pixels, QSize size, std::size_t stride, bool inverted)
{
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = pixels + stride * std::size_t(y);
        for (int x = 0; x < size.width(); ++x) {
            uchar* px = row + std::size_t(x) * BytesPerPixel;
            const auto ink = [inverted](uchar v) { return inverted ? int(v) : 255 - int(v); };
            const int k = ink(px[3]);
            const QRgb rgb = qRgb(ink(px[0]) * k / 255, ink(px[1]) * k / 255, ink(px[2]) * k / 255);
            std::memcpy(px, &rgb, sizeof rgb);
        }
    }
}

// The one smooth scale from the DCT's size down to the drawn one. Above an eighth the DCT has
// left less than a halving, where bilinear filtering (QPainter's, vectorised) looks as good as
// QImage::scaled's area averaging at a fraction of its cost; below, the picture is tiny anyway.
QImage Smoothed(const QImage& picture, QSize size)
{
    constexpr double BilinearDown = 0.5;
    if (size.width() < picture.width() * BilinearDown || size.height() < picture.height() * BilinearDown)
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage scaled =
        StoredPicture(size, picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (scaled.isNull())
        return scaled;
    QPainter painter(&scaled);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Qt's raster engine hands a blend of more than about 96 rows to its thread pool, which for
    // a picture this small costs twice the CPU time in waking and waiting: strips of fewer rows
    // stay on this thread. The clip keeps one transform for all, so the strips meet seamlessly.
    constexpr int StripRows = 64;
    for (int top = 0; top < size.height(); top += StripRows) {
        painter.setClipRect(QRect(0, top, size.width(), StripRows));
        painter.drawImage(QRect(QPoint(0, 0), size), picture);
    }
    return scaled;
}

struct GivePixelsBack {
    void operator()(uchar* pixels) const { GiveBackPixels(pixels); }
};

FrameDecode DecodeJpeg(const QByteArray& bytes, QSizeF box)
{
    FrameDecode result;
    result.Format = QByteArrayLiteral("jpeg");
    const auto decode = std::make_unique<JpegDecode>();
    decode->Data = reinterpret_cast<const uchar*>(bytes.constData());
    decode->Size = std::size_t(bytes.size());
    decode->Box = box;
    const bool whole = RunJpeg(*decode);
    std::unique_ptr<uchar, GivePixelsBack> pixels(decode->Pixels);
    result.FrameSize = decode->Frame;
    if (!whole) {
        result.Problem = (decode->Damaged ? QStringLiteral("damaged: ") : QString()) + QString::fromLatin1(decode->Text);
        return result;
    }
    if (decode->Drawn.isEmpty()) {
        result.Picture = QImage();
        return result;
    }
    if (decode->Cmyk)
        CmykToRgb32(pixels.get(), decode->Decoded, decode->Stride, decode->AdobeInverted);
    // The image takes the rows as they are: its width is the half's, its stride libjpeg's.
    QImage picture(
        pixels.get(), decode->Decoded.width(), decode->Decoded.height(), qsizetype(decode->Stride),
        QImage::Format_RGB32, GiveBackPixels, pixels.get());
    if (picture.isNull()) {
        result.Problem = QStringLiteral("No memory for the picture");
        return result;
    }
    pixels.release();
    if (picture.size() != decode->Drawn)
        picture = Smoothed(picture, decode->Drawn);
    if (picture.isNull()) {
        result.Problem = QStringLiteral("No memory for the picture");
        return result;
    }
    result.Picture = std::move(picture);
    return result;
}

// Other image formats, through Qt's readers: the reader's own clipping and scaling where it has
// them, else the half cut out of the whole.
FrameDecode DecodeWithQt(const QByteArray& bytes, QSizeF box)
{
    FrameDecode result;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    result.Format = reader.format();
    result.FrameSize = reader.size();
    const QSize half = LeftHalfSize(result.FrameSize);
    const bool clipped = result.FrameSize.isValid() && !half.isEmpty();
    if (clipped) {
        reader.setClipRect(QRect(QPoint(0, 0), half));
        if (const QSize size = DrawnSize(half, box); size != half)
            reader.setScaledSize(size);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        result.Problem = reader.errorString();
        return result;
    }
    if (!clipped) {
        // No size known beforehand, or no half to clip to: cut the half out of the whole.
        result.FrameSize = image.size();
        const QSize whole = LeftHalfSize(image.size());
        if (whole.isEmpty()) {
            result.Picture = QImage();
            return result;
        }
        image = image.copy(QRect(QPoint(0, 0), whole));
        if (const QSize drawn = DrawnSize(whole, box); drawn != whole)
            image = Smoothed(image, drawn);
    }
    if (image.isNull()) {
        result.Problem = QStringLiteral("No memory for the picture");
        return result;
    }
    result.Picture = std::move(image);
    return result;
}

} // namespace

QSize LeftHalfSize(QSize frame)
{
    if (!frame.isValid())
        return QSize();
    return QSize(frame.width() / 2, frame.height());
}

QSize DrawnSize(QSize picture, QSizeF box)
{
    if (picture.isEmpty() || box.isEmpty())
        return picture;
    const double scale = std::min(box.width() / picture.width(), box.height() / picture.height());
    if (scale >= 1.0)
        return picture;
    // The rounding error of the scale must not add a pixel to a side that fits exactly.
    constexpr double Slack = 1e-6;
    return QSize(std::clamp(int(std::ceil(picture.width() * scale - Slack)), 1, picture.width()),
                 std::clamp(int(std::ceil(picture.height() * scale - Slack)), 1, picture.height()));
}

FrameDecode DecodeFramePicture(const TMemoryStream& frame, QSizeF box)
{
    if (frame.isEmpty()) {
        FrameDecode blank;
        blank.Picture = QImage();
        return blank;
    }
    try {
        return IsJpeg(frame) ? DecodeJpeg(frame, box) : DecodeWithQt(frame, box);
    } catch (const std::exception&) {
        // Out of memory for a picture the frame claims to be: a frame that cannot be shown.
        FrameDecode failed;
        failed.Problem = QStringLiteral("No memory for the picture");
        return failed;
    }
}

std::optional<QImage> FramePicture(const TMemoryStream& frame, QSizeF box)
{
    return DecodeFramePicture(frame, box).Picture;
}

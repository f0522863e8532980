#include "camera/FramePicture.h"

#include <QBuffer>
#include <QImageReader>
#include <QRect>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>

namespace {

// The JPEG codec reports a damaged image (a truncated file, corrupt data) only as a warning
// and hands back the picture with grey or smeared rows. While one of these is alive, such
// warnings of the decoding thread are caught instead of printed.
class DamageWatch {
public:
    DamageWatch() : FPrevious(qInstallMessageHandler(&DamageWatch::Handler))
    {
        Previous().store(FPrevious);
        Watching() = &FDamaged;
    }
    ~DamageWatch()
    {
        Watching() = nullptr;
        qInstallMessageHandler(FPrevious);
    }
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    bool Damaged() const { return FDamaged; }

private:
    static std::atomic<QtMessageHandler>& Previous()
    {
        static std::atomic<QtMessageHandler> previous{nullptr};
        return previous;
    }
    static bool*& Watching()
    {
        thread_local bool* watching = nullptr;
        return watching;
    }
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (bool* damaged = Watching(); damaged && type != QtDebugMsg && context.category &&
                                        std::strcmp(context.category, "qt.gui.imageio.jpeg") == 0) {
            *damaged = true;
            return;
        }
        if (const QtMessageHandler previous = Previous().load())
            previous(type, context, text);
    }

    QtMessageHandler FPrevious;
    bool FDamaged = false;
};

// The codec: decodes the left half of an encoded image, at the size that sizeFor chooses for
// that half (never larger than the half). Reads the header first, so that only the half is
// decoded and the codec's own scaling applies. Nothing for bytes that are no image or a damaged
// one. Everything else in this file is the view's rules; another codec replaces only this.
std::optional<QImage> DecodeLeftHalf(const QByteArray& bytes, const std::function<QSize(QSize half)>& sizeFor)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const DamageWatch watch; // the header is read (and may be found damaged) by size()
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    const QSize half = LeftHalfSize(full);
    const bool clipped = full.isValid() && !half.isEmpty();
    if (clipped) {
        reader.setClipRect(QRect(QPoint(0, 0), half));
        if (const QSize size = sizeFor(half); size != half)
            reader.setScaledSize(size);
    }
    QImage image = reader.read();
    if (image.isNull() || watch.Damaged())
        return std::nullopt;
    if (clipped)
        return image;
    // No size known beforehand, or no half to clip to: cut the half out of the whole.
    const QSize whole = LeftHalfSize(image.size());
    if (whole.isEmpty())
        return QImage();
    return image.copy(QRect(QPoint(0, 0), whole));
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
    return QSize(std::clamp(int(std::ceil(picture.width() * scale)), 1, picture.width()),
                 std::clamp(int(std::ceil(picture.height() * scale)), 1, picture.height()));
}

std::optional<QImage> FramePicture(const TMemoryStream& frame, QSizeF box)
{
    if (frame.isEmpty())
        return QImage();
    try {
        return DecodeLeftHalf(frame, [box](QSize half) { return DrawnSize(half, box); });
    } catch (const std::exception&) {
        // Out of memory for a picture the frame claims to be: a frame that cannot be shown.
        return std::nullopt;
    }
}

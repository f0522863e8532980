// The camera view: the CAMERA switch, the frames it shows, and its end with the window.
#include "camera/MJPEGDecoderUnit.h"
#include "platform/widgets/Shapes.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImageReader>
#include <QLineEdit>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

constexpr char CameraPort[] = ":7777";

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

// The pixel size at which a picture of the given size is drawn, fitted into the image
// control's box; the picture's own size when the box is not smaller. Never below the drawn size.
QSize DrawnSize(QSize picture, const TImage* view)
{
    const QSizeF box = QSizeF(view->size()) * view->devicePixelRatioF();
    if (picture.isEmpty() || box.isEmpty())
        return picture;
    const double scale = std::min(box.width() / picture.width(), box.height() / picture.height());
    if (scale >= 1.0)
        return picture;
    return QSize(std::clamp(int(std::ceil(picture.width() * scale)), 1, picture.width()),
                 std::clamp(int(std::ceil(picture.height() * scale)), 1, picture.height()));
}

// Decodes the left half (w div 2 columns, every row) of an image, at the size at which it is
// drawn when that is smaller. Empty bytes give an empty picture; nothing for bytes that are no
// image or a damaged one.
std::optional<QImage> DecodeLeftHalf(const QByteArray& bytes, const TImage* view)
{
    if (bytes.isEmpty())
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const DamageWatch watch; // the header is read (and may be found damaged) by size()
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    const QRect half(0, 0, full.width() / 2, full.height());
    if (full.isValid() && !half.isEmpty()) {
        reader.setClipRect(half);
        if (const QSize drawn = DrawnSize(half.size(), view); drawn != half.size())
            reader.setScaledSize(drawn);
    }
    QImage image = reader.read();
    if (image.isNull() || watch.Damaged())
        return std::nullopt;
    if (!full.isValid() || half.isEmpty()) // no size known beforehand, or no half to clip to
        return image.copy(0, 0, image.width() / 2, image.height());
    return image;
}

} // namespace

void TfrmMain::chkCameraChange(QObject*)
{
    const bool on = chkCamera->isChecked();
    ImageCam->setVisible(on);
    if (on) {
        CameraDecoder = TMJPEGDecoder::Create();
        CameraDecoder->OnFrame = [this](QObject* Sender, pMStream Frame) { HandleFrame(Sender, Frame); };
        const QString url = QStringLiteral("http://") + FrameSetup->eIP->text() + QLatin1String(CameraPort);
        CameraDecoder->Connect(url, QString(), QString());
    } else {
        if (CameraDecoder) {
            CameraDecoder->OnFrame = nullptr;
            CameraDecoder->Disconnect();
        }
        // The decoder lives on until its worker's end notification has run.
        CameraDecoder.reset();
    }
}

void TfrmMain::HandleFrame(QObject*, pMStream Frame)
{
    ImageCam->BeginUpdate();
    try {
        // A frame that cannot be decoded or shown is skipped: the previous picture stays.
        if (std::optional<QImage> picture = DecodeLeftHalf(*Frame, ImageCam))
            ImageCam->SetBitmap(std::move(*picture));
    } catch (...) {
    }
    ImageCam->EndUpdate();
}

void TfrmMain::FormDestroy(QObject*)
{
    if (CameraDecoder) {
        CameraDecoder->OnFrame = nullptr;
        CameraDecoder->Disconnect();
    }
}

// The camera view: the CAMERA switch, the frames it shows, and its end with the window.
#include "camera/FramePicture.h"
#include "camera/MJPEGDecoderUnit.h"
#include "platform/widgets/Shapes.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

constexpr char CameraPort[] = ":7777";

// Shows a frame at the size the view draws it; false when the frame cannot be shown and the
// previous picture stays.
bool ShowFrame(TImage& view, const TMemoryStream& frame)
{
    const qreal ratio = view.devicePixelRatioF();
    std::optional<QImage> picture = FramePicture(frame, QSizeF(view.size()) * ratio);
    if (!picture)
        return false;
    picture->setDevicePixelRatio(ratio);
    view.SetBitmap(std::move(*picture));
    return true;
}

} // namespace

void TfrmMain::chkCameraChange(QObject*)
{
    const bool on = chkCamera->isChecked();
    // The picture kept from before the last switch-off is not what the car sees now: a camera
    // switched on shows nothing until its new stream's first frame.
    if (on)
        ImageCam->SetBitmap(QImage());
    CamFrame.clear();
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
        if (ShowFrame(*ImageCam, *Frame))
            CamFrame = *Frame; // shares the bytes; an empty frame forgets them
    } catch (...) {
    }
    ImageCam->EndUpdate();
}

void TfrmMain::ImageCamResize(QObject*)
{
    // The picture was decoded for the old box; drawn into the new one it would be a stretched
    // small bitmap or a needlessly large one. Decode the frame again for the new box.
    if (!CamFrame.isEmpty())
        ShowFrame(*ImageCam, CamFrame);
}

void TfrmMain::FormDestroy(QObject*)
{
    if (CameraDecoder) {
        CameraDecoder->OnFrame = nullptr;
        CameraDecoder->Disconnect();
    }
}

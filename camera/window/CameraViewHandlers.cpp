// The camera view: the CAMERA switch, the frames it shows, and its end with the window.
#include "camera/CameraPicture.h"
#include "camera/MJPEGDecoderUnit.h"
#include "platform/core/HostPort.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace {

// The box the view draws into, in device pixels: pictures are decoded at the size they show.
QSizeF DeviceBox(const TImage& view)
{
    return QSizeF(view.size()) * view.devicePixelRatioF();
}

// Puts a picture into the view; nothing when the frame could not be shown (the previous
// picture stays).
void ShowPicture(TImage& view, std::optional<QImage> picture)
{
    if (!picture)
        return;
    picture->setDevicePixelRatio(view.devicePixelRatioF());
    view.SetBitmap(std::move(*picture));
}

} // namespace

void TfrmMain::chkCameraChange(QObject*)
{
    const bool on = chkCamera->isChecked();
    // The picture kept from before the last switch-off is not what the car sees now: a camera
    // switched on shows nothing until its new stream's first frame.
    if (on)
        ImageCam->SetBitmap(QImage());
    CamPicture.reset();
    ImageCam->setVisible(on);
    if (on) {
        CameraDecoder = TMJPEGDecoder::Create();
        BindCamera(*CameraDecoder);
        const QString url = QStringLiteral("http://") + JoinHostPort(FrameSetup->eIP->text(), QString::number(CameraPort));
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

void TfrmMain::BindCamera(TMJPEGDecoder& Decoder)
{
    // Each switch-on has a picture of its own: an old worker still ending prepares into the old.
    CamPicture = std::make_shared<CameraPicture>();
    CamPicture->SetBox(DeviceBox(*ImageCam));
    Decoder.OnFrame = [this](QObject* Sender, pMStream Frame) { HandleFrame(Sender, Frame); };
    // Frames are decoded for the view on the stream worker, before the hand-over, so the UI
    // thread only shows them and stays free for the sticks.
    Decoder.OnPrepareFrame = [picture = CamPicture](pMStream Frame) { picture->Prepare(*Frame); };
    // The view shows what the car sees now: frames that arrived while it was busy are passed
    // over for the newest.
    Decoder.DropLateFrames = true;
    // Why there is no picture, from this decoder only: one switched off may still be ending.
    ShowCameraStatus(QString());
    Decoder.OnStatus = [this](QObject* Sender, const QString& Text) {
        if (Sender == CameraDecoder.get())
            ShowCameraStatus(Text);
    };
}

void TfrmMain::ShowCameraStatus(const QString& Text)
{
    if (lCamStatus->text() != Text)
        lCamStatus->setText(Text);
    lCamStatus->setVisible(!Text.isEmpty());
}

void TfrmMain::HandleFrame(QObject*, pMStream Frame)
{
    ImageCam->BeginUpdate();
    try {
        // Also called without a camera switched on (a frame handed in directly).
        if (!CamPicture)
            CamPicture = std::make_shared<CameraPicture>();
        // A frame that cannot be decoded or shown is skipped: the previous picture stays.
        ShowPicture(*ImageCam, CamPicture->Show(*Frame, DeviceBox(*ImageCam)));
    } catch (...) {
    }
    ImageCam->EndUpdate();
}

void TfrmMain::ImageCamResize(QObject*)
{
    // The picture was decoded for the old box; drawn into the new one it would be a stretched
    // small bitmap or a needlessly large one. Decode the frame on show again for the new box.
    if (CamPicture)
        ShowPicture(*ImageCam, CamPicture->Reshow(DeviceBox(*ImageCam)));
}

void TfrmMain::FormDestroy(QObject*)
{
    if (CameraDecoder) {
        CameraDecoder->OnFrame = nullptr;
        CameraDecoder->OnStatus = nullptr;
        CameraDecoder->Disconnect();
    }
}

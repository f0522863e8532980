#pragma once
// The main window: its 23 components, the wiring of their events, and the handlers. The
// handlers of each subsystem live in files of their own beside their subsystem (drive/window/,
// camera/window/); this header is the one place that declares them all.
#include "camera/MJPEGDecoderTypes.h"
#include "drive/DriveControl.h"
#include "drive/PadRoute.h"
#include "link/LinkOutage.h"
#include "link/PackRec.h"
#include "link/TRCSocket.h"
#include "platform/core/Pointer.h"

#include <QPointF>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class CameraPicture;
class GamePad;
class PointerRouter;
class TCircle;
class TFrameSetup;
class TImage;
class TLayout;
class TLine;
class TMJPEGDecoder;
class TTimer;
class WindowFocus;
struct PadAxes;
enum class PadButton;

// The car's ports that the window asks, given before the window is created: a saved camera
// setting starts the camera during the creation. The program always asks the car's own ports;
// tests give free loopback ports.
struct WindowPorts {
    std::uint16_t Camera = VehicleCameraPort;
    std::uint16_t Link = VehicleCommandPort;
};

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Builds the controls, runs FormCreate (which may throw: a start that fails ends the
    // program) and then the start-up resize (FormResize).
    explicit TfrmMain(QWidget* parent = nullptr);
    explicit TfrmMain(const WindowPorts& ports, QWidget* parent = nullptr);
    ~TfrmMain() override;

    static constexpr QSize DesignClientSize{1024, 600};
    // The smallest client area that keeps every control whole, five eighths of the design: below
    // it the texts of the buttons ("Two Finger", "One Finger") no longer fit them, and the knobs'
    // discs (100 x 100, never scaled) fill the steering pad drawn on the backdrop to its edges.
    static constexpr QSize MinimumClientSize{640, 375};

    // ---- Components, in creation (= drawing) order ----
    TImage* ImageBackground1;
    TImage* ImageBackground2;
    TTimer* TimerMove;
    QPushButton* btnSetup;
    QObject* StyleBook1;
    QCheckBox* chkCamera;
    TLayout* LayoutCam;
    TImage* ImageCam;
    TLayout* LayoutV;
    TLine* lPos2;
    TCircle* Circle2;
    TLine* Line3;
    TLayout* LayoutH;
    TLine* lPos;
    TCircle* Circle1;
    TLine* Line2;
    QPushButton* btnA;
    QPushButton* btnB;
    QPushButton* btnC;
    QLabel* lVertical;
    QLabel* lHorizontal;
    QPushButton* btnMode;
    TFrameSetup* FrameSetup;
    // Beyond the components: the camera view's one line of why it has no picture, over ImageCam.
    QLabel* lCamStatus;

    // ---- Handlers of the wiring table ----
    void FormCreate(QObject* Sender);                                                  // shell/Settings.cpp
    void FormDestroy(QObject* Sender);                                                 // camera/window/CameraViewHandlers.cpp
    void FormMouseMove(QObject* Sender, TShiftState Shift, float X, float Y);          // drive/window/StickHandlers.cpp
    void FormResize(QObject* Sender);                                                  // drive/window/StickHandlers.cpp
    void FormTouch(QObject* Sender, const TTouches& Touches, TTouchAction Action);     // drive/window/TouchHandlers.cpp
    void TimerMoveTimer(QObject* Sender);                                              // drive/window/PacingHandlers.cpp
    void btnSetupClick(QObject* Sender);                                               // shell/SetupHandlers.cpp
    void chkCameraChange(QObject* Sender);                                             // camera/window/CameraViewHandlers.cpp
    void ImageCamResize(QObject* Sender);                                              // camera/window/CameraViewHandlers.cpp
    void LayoutVMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y);
    void LayoutVMouseMove(QObject* Sender, TShiftState Shift, float X, float Y);
    void LayoutVMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y);
    void LayoutHMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y);
    void LayoutHMouseMove(QObject* Sender, TShiftState Shift, float X, float Y);
    void LayoutHMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y);
    void btnClick(QObject* Sender);                                                    // drive/window/CommandHandlers.cpp
    void btnModeClick(QObject* Sender);                                                // drive/window/TouchHandlers.cpp
    void FrameSetupbtnCloseClick(QObject* Sender);                                     // shell/SetupHandlers.cpp
    void FrameSetupbtnConnectClick(QObject* Sender);                                   // shell/SetupHandlers.cpp
    void FrameSetupColorPicker1Tap(QObject* Sender, QPointF Point);                    // drive/window/CommandHandlers.cpp
    void FrameSetupColorPicker1MouseMove(QObject* Sender, TShiftState Shift, float X, float Y);
    void FrameSetupColorPicker1MouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y);

    // ---- The game pad and the window's focus (drive/window/PadHandlers.cpp) ----
    void GamePadMove(QObject* Sender, const PadAxes& Axes);
    void GamePadButtonDown(QObject* Sender, PadButton Button);
    void GamePadRemoved(QObject* Sender);
    void FormActivate(QObject* Sender);
    void FormDeactivate(QObject* Sender);
    void ReleasePadSticks(QObject* Sender);

    // ---- Operations ----
    void HandleFrame(QObject* Sender, pMStream Frame);                                 // camera/window/CameraViewHandlers.cpp
    // Binds a decoder's frames to the view (HandleFrame), decoded ahead for ImageCam.
    void BindCamera(TMJPEGDecoder& Decoder);                                           // camera/window/CameraViewHandlers.cpp
    // Shows the camera's status line over the view; an empty text hides it.
    void ShowCameraStatus(const QString& Text);                                        // camera/window/CameraViewHandlers.cpp
    void btnConnectClick(QObject* Sender);                                             // shell/SetupHandlers.cpp
    void SaveParam();                                                                  // shell/Settings.cpp
    // A routine record is dropped while the link is down (see link/LinkOutage.h).
    void Send(PackRec Data, int Len, SendIntent Intent = SendIntent::Deliberate);      // drive/window/PacingHandlers.cpp
    void LeftButtonUp();                                                               // drive/window/StickHandlers.cpp
    // A held stick's move to a place (see drive/StickMapping.h), its knob's middle at Knob:
    // the stick handlers' moves, and the game pad's.
    void SteeringTo(QPointF Knob, int Place);                                          // drive/window/StickHandlers.cpp
    void ThrottleTo(QPointF Knob, StickPlace Place);                                   // drive/window/StickHandlers.cpp
    void ReleaseHeldSticks();                                                          // drive/window/StickHandlers.cpp

    // ---- The controller's state (one window per process; kept here so tests can start afresh) ----
    DriveControl Drive;                             // records, held sticks and pacing
    PackRec& CurrentPack = Drive.CurrentPack;
    PackRec& PendingPack = Drive.PendingPack;
    bool& HeldH = Drive.Steering.Held;              // steering stick armed
    bool& HeldV = Drive.Throttle.Held;              // throttle stick armed
    std::unique_ptr<TRCSocket> LinkSocket;          // created by the setup panel's Connect
    LinkOutage Outage;                              // whether the link is down, and what goes to it then
    std::shared_ptr<TMJPEGDecoder> CameraDecoder;   // the running camera's decoder, or empty
    std::shared_ptr<CameraPicture> CamPicture;      // the camera view's pictures and the frame on show
    float SavedCamHeight = 0.0f;                    // LayoutCam's two-finger height
    std::uint16_t CameraPort = VehicleCameraPort;   // the camera's port on the address in the panel
    std::uint16_t LinkPort = VehicleCommandPort;    // the port of the link that Connect creates
    GamePad* Pad = nullptr;                         // the game pad (SDL), read while the window lives
    WindowFocus* Focus = nullptr;                   // whether the window holds the focus, as the system says
    PadRoute PadRouting;                            // what the pad last did to the sticks

    PointerRouter* Router() const { return FRouter; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateControls();
    void WireEvents();
    void ApplyClientSize(QSizeF clientSize);

    PointerRouter* FRouter = nullptr;
    QSizeF FClientSize;
};

// The application's main window, while it exists.
extern TfrmMain* frmMain;

#include "shell/MainWindow.h"

#include "camera/MJPEGDecoderUnit.h"
#include "link/TRCSocket.h"
#include "platform/widgets/CheckBox.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/Cover.h"
#include "platform/console/Version.h"
#include "platform/core/ErrorReport.h"
#include "platform/widgets/HueStrip.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"
#include "platform/core/Timer.h"
#include "platform/pad/GamePad.h"
#include "platform/widgets/WindowFocus.h"
#include "shell/SetupPanel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

TfrmMain* frmMain = nullptr;

namespace {

// "Drovik - Remote Controller v1.0": the version is the project's, major and minor.
QString Caption()
{
    return QStringLiteral("Drovik - Remote Controller v") + QLatin1String(DrovikShortVersion);
}
// How far a knob's disc (100 x 100 around the stroke's middle) reaches beyond its 50 x 1 stroke.
constexpr double KnobOverhang = 50.0;
// A knob's bar needs room for its 2-thick stroke turned about its centre (50 long).
constexpr double BarOverhang = 27.0;

// Controls whose place and size follow the client area in proportion.
constexpr char ScaleAlignProperty[] = "drovikScaleAlign";

template <class T>
T* ScaleAligned(T* control)
{
    control->setProperty(ScaleAlignProperty, true);
    return control;
}

// The buttons', the check box's and the read-outs' "size 10".
constexpr int SmallFontPixels = 10;
// The camera's status line: a little larger than the read-outs, in a grey that stays quiet on
// the dark backdrop.
constexpr int CamStatusFontPixels = 13;
constexpr QColor CamStatusColour(0xb4, 0xb4, 0xb4);

// The read-outs: "Courier New" (the system's fixed-pitch font where it is missing), size 10,
// white, right-aligned; a label never cuts its text short.
QLabel* ReadOut(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    if (!QFontInfo(f).fixedPitch())
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(SmallFontPixels);
    label->setFont(f);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setWordWrap(false);
    SetTextColor(label, Qt::white);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A child that fills its parent and follows its size.
class FillParent : public QObject {
public:
    explicit FillParent(QWidget* child) : QObject(child), FChild(child)
    {
        child->parentWidget()->installEventFilter(this);
        Apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            Apply();
        return false;
    }

private:
    void Apply()
    {
        const QWidget* parent = FChild->parentWidget();
        const QSizeF size = parent->isWindow() ? QSizeF(parent->size()) : BoundsF(parent).size();
        SetBoundsF(FChild, QRectF(QPointF(0, 0), size));
    }
    QWidget* FChild;
};

template <class T>
T* Filling(T* control)
{
    new FillParent(control);
    return control;
}

} // namespace

static void LoadBackdrops()
{
    // The backdrops live in a static library: name its resources so the linker keeps them.
    Q_INIT_RESOURCE(resources);
}

TfrmMain::TfrmMain(QWidget* parent) : TfrmMain(WindowPorts(), parent) {}

TfrmMain::TfrmMain(const WindowPorts& ports, QWidget* parent)
    : QWidget(parent, Qt::Window), CameraPort(ports.Camera), LinkPort(ports.Link)
{
    LoadBackdrops();
    frmMain = this;
    setWindowTitle(Caption());
    setAttribute(Qt::WA_DeleteOnClose, false);
    FClientSize = QSizeF(DesignClientSize);
    // A minimum size and no maximum: a window manager offers maximise only to a window that may
    // change its size (a minimum equal to the maximum takes maximise away), and most (Openbox
    // among them) then allow its edges to be dragged too. Any new size scales the controls alike,
    // down to the smallest that keeps every control whole.
    setMinimumSize(MinimumClientSize);
    resize(DesignClientSize);

    CreateControls();
    WireEvents();

    // A failure here ends the start: the caller shows it and quits.
    try {
        FormCreate(this);
    } catch (...) {
        frmMain = nullptr;
        throw;
    }

    // The start-up resize: releases both sticks, centring the knobs and committing a centred
    // move record (sent nowhere yet, since there is no link).
    RunGuarded([this] { FormResize(this); });
}

TfrmMain::~TfrmMain()
{
    // The pad first: nothing may press a stick again after the release below. The focus too:
    // the window's hiding in QWidget's destructor would tell it to a window that is gone.
    delete Pad;
    Pad = nullptr;
    delete Focus;
    Focus = nullptr;
    // An end without a close (a signal) still stops the car before the link goes.
    RunGuarded([this] { ReleaseHeldSticks(); });
    RunGuarded([this] { FormDestroy(this); });
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::CreateControls()
{
    ImageBackground1 = Filling(new TImage(this, TImage::WrapMode::Stretch));
    ImageBackground1->SetBitmap(QImage(QStringLiteral(":/backdrop1.png")));
    ImageBackground2 = Filling(new TImage(this, TImage::WrapMode::Stretch));
    ImageBackground2->SetBitmap(QImage(QStringLiteral(":/backdrop2.png")));
    ImageBackground2->setVisible(false);

    TimerMove = new TTimer(this);
    TimerMove->setObjectName(QStringLiteral("TimerMove"));

    btnSetup = ScaleAligned(Place(new QPushButton(QStringLiteral("Setup"), this), 920, 10, 73, 33));
    SetFontPixelSize(btnSetup, SmallFontPixels);

    // The style book holds only a mobile style; on the desktop it changes nothing.
    StyleBook1 = new QObject(this);
    StyleBook1->setObjectName(QStringLiteral("StyleBook1"));

    chkCamera = ScaleAligned(Place(new TCheckBox(QStringLiteral("CAMERA"), this), 616, 14, 138, 28));
    SetFontPixelSize(chkCamera, SmallFontPixels);
    SetTextColor(chkCamera, Qt::white);

    LayoutCam = ScaleAligned(Place(new TLayout(this), 352, 80, 489, 233));
    ImageCam = Filling(new TImage(LayoutCam, TImage::WrapMode::Fit));
    // A child of the view, so it goes with it when the camera is off. Hidden while a picture
    // shows: a stream of pictures repaints nothing of it.
    lCamStatus = Filling(new QLabel(ImageCam));
    lCamStatus->setObjectName(QStringLiteral("lCamStatus"));
    lCamStatus->setAlignment(Qt::AlignCenter);
    lCamStatus->setWordWrap(true);
    SetFontPixelSize(lCamStatus, CamStatusFontPixels);
    SetTextColor(lCamStatus, CamStatusColour);
    lCamStatus->setAttribute(Qt::WA_TransparentForMouseEvents);
    lCamStatus->setVisible(false);

    // A knob is not limited to its area: its disc shows whole wherever it stands.
    LayoutV = ScaleAligned(Place(new TLayout(this), 0, 48, 329, 497));
    SetChildrenUnclipped(LayoutV);
    lPos2 = Place(new TLine(LayoutV, KnobOverhang), 151, 200, 50, 1);
    Circle2 = Place(new TCircle(lPos2), -25, -50, 100, 100);
    Line3 = Place(new TLine(lPos2, BarOverhang), 25, -25, 1, 50);

    LayoutH = ScaleAligned(Place(new TLayout(this), 352, 304, 641, 233));
    SetChildrenUnclipped(LayoutH);
    lPos = Place(new TLine(LayoutH, KnobOverhang), 143, 192, 50, 1);
    Circle1 = Place(new TCircle(lPos), -25, -50, 100, 100);
    Line2 = Place(new TLine(lPos, BarOverhang), 25, -25, 1, 50);
    Line2->RotationAngle = 90;

    btnA = ScaleAligned(Place(new QPushButton(QStringLiteral("A"), this), 856, 90, 137, 47));
    SetTag(btnA, 1);
    btnB = ScaleAligned(Place(new QPushButton(QStringLiteral("B"), this), 856, 170, 137, 47));
    SetTag(btnB, 2);
    btnC = ScaleAligned(Place(new QPushButton(QStringLiteral("C"), this), 856, 250, 137, 47));
    SetTag(btnC, 3);

    lVertical = ScaleAligned(Place(ReadOut(this, QStringLiteral("V:  0")), 216, 520, 105, 17));
    lHorizontal = ScaleAligned(Place(ReadOut(this, QStringLiteral("H:  0")), 880, 512, 106, 17));

    btnMode = ScaleAligned(Place(new QPushButton(QStringLiteral("Two Finger"), this), 792, 10, 97, 33));
    SetFontPixelSize(btnMode, SmallFontPixels);
    SetTag(btnMode, 0);

    FrameSetup = Filling(new TFrameSetup(this));
    FrameSetup->setVisible(false);
    KeepFocusOffCoveredControls(FrameSetup);
    // The main window widens the panel's colour read-out.
    SetSizeF(FrameSetup->lRGB, QSizeF(120, BoundsF(FrameSetup->lRGB).height()));

    // Not controls of the window's description: they have no name among them.
    Pad = new GamePad(this);
    Focus = new WindowFocus(this);

    const std::pair<QObject*, const char*> names[] = {
        {ImageBackground1, "ImageBackground1"}, {ImageBackground2, "ImageBackground2"}, {btnSetup, "btnSetup"},
        {chkCamera, "chkCamera"}, {LayoutCam, "LayoutCam"}, {ImageCam, "ImageCam"}, {LayoutV, "LayoutV"},
        {lPos2, "lPos2"}, {Circle2, "Circle2"}, {Line3, "Line3"}, {LayoutH, "LayoutH"}, {lPos, "lPos"},
        {Circle1, "Circle1"}, {Line2, "Line2"}, {btnA, "btnA"}, {btnB, "btnB"}, {btnC, "btnC"},
        {lVertical, "lVertical"}, {lHorizontal, "lHorizontal"}, {btnMode, "btnMode"}, {FrameSetup, "FrameSetup"}};
    for (const auto& [control, name] : names)
        control->setObjectName(QString::fromLatin1(name));
}

void TfrmMain::WireEvents()
{
    FRouter = new PointerRouter(this);
    FRouter->Route(LayoutV, {
        [this](TMouseButton b, TShiftState s, float x, float y) { LayoutVMouseDown(LayoutV, b, s, x, y); },
        [this](TShiftState s, float x, float y) { LayoutVMouseMove(LayoutV, s, x, y); },
        [this](TMouseButton b, TShiftState s, float x, float y) { LayoutVMouseUp(LayoutV, b, s, x, y); },
    });
    FRouter->Route(LayoutH, {
        [this](TMouseButton b, TShiftState s, float x, float y) { LayoutHMouseDown(LayoutH, b, s, x, y); },
        [this](TShiftState s, float x, float y) { LayoutHMouseMove(LayoutH, s, x, y); },
        [this](TMouseButton b, TShiftState s, float x, float y) { LayoutHMouseUp(LayoutH, b, s, x, y); },
    });
    FRouter->OnFormMouseMove = [this](TShiftState s, float x, float y) { FormMouseMove(this, s, x, y); };
    FRouter->OnLeftButtonUp = [this] { LeftButtonUp(); };
    FRouter->OnTouch = [this](const TTouches& touches, TTouchAction action) { FormTouch(this, touches, action); };

    Drive.Attach(TimerMove, [this](const PackRec& record, SendIntent intent) { Send(record, int(PackRecSize), intent); });
    // A link failure found on the event loop is told as one that escapes a handler.
    Outage.Tell = [](const QString& message) { ShowErrorMessage(message); };
    Outage.CurrentState = [this] { return Drive.SticksNow(); };
    TimerMove->OnTimer = [this](QObject* sender) { TimerMoveTimer(sender); };

    const auto onClick = [this](QPushButton* button, void (TfrmMain::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this, [this, button, handler] { RunGuarded([&] { (this->*handler)(button); }); });
    };
    onClick(btnSetup, &TfrmMain::btnSetupClick);
    onClick(btnA, &TfrmMain::btnClick);
    onClick(btnB, &TfrmMain::btnClick);
    onClick(btnC, &TfrmMain::btnClick);
    onClick(btnMode, &TfrmMain::btnModeClick);
    // toggled fires only when the check mark changes, as the change event must.
    connect(chkCamera, &QCheckBox::toggled, this, [this] { RunGuarded([this] { chkCameraChange(chkCamera); }); });
    ImageCam->OnResize = [this](QObject* sender) { ImageCamResize(sender); };

    FrameSetup->OnCloseClick = [this](QObject* sender) { FrameSetupbtnCloseClick(sender); };
    FrameSetup->OnConnectClick = [this](QObject* sender) { FrameSetupbtnConnectClick(sender); };
    THueStrip* picker = FrameSetup->ColorPicker1;
    picker->OnTap = [this](QObject* sender, QPointF point) { FrameSetupColorPicker1Tap(sender, point); };
    picker->OnMouseMove = [this](QObject* sender, TShiftState s, float x, float y) {
        FrameSetupColorPicker1MouseMove(sender, s, x, y);
    };
    // The picker's pointer-up event carries the handler named ...MouseDown.
    picker->OnMouseUp = [this](QObject* sender, TMouseButton b, TShiftState s, float x, float y) {
        FrameSetupColorPicker1MouseDown(sender, b, s, x, y);
    };

    Pad->OnMove = [this](const PadAxes& axes) { GamePadMove(Pad, axes); };
    Pad->OnButtonDown = [this](PadButton button) { GamePadButtonDown(Pad, button); };
    Pad->OnRemoved = [this] { GamePadRemoved(Pad); };
    // The window comes to the front or another program does: the pad drives only meanwhile.
    Focus->OnChange = [this](bool focused) {
        if (focused)
            FormActivate(this);
        else
            FormDeactivate(this);
    };
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSizeF newSize(event->size());
    // An empty client area has no proportions to scale from or back to.
    if (newSize == FClientSize || newSize.isEmpty())
        return;
    ApplyClientSize(newSize);
    RunGuarded([this] { FormResize(this); });
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    RunGuarded([this] { ReleaseHeldSticks(); });
    QWidget::closeEvent(event);
}

bool TfrmMain::event(QEvent* event)
{
    // A modal box takes the pointer: the button let go over it never reaches the stick, which
    // would go on holding its value, and a link that comes back while the box is open would
    // give that value to the car. The hand is off the stick: let it go.
    if (event->type() == QEvent::WindowBlocked)
        RunGuarded([this] { ReleaseHeldSticks(); });
    return QWidget::event(event);
}

void TfrmMain::ApplyClientSize(QSizeF clientSize)
{
    const double sx = clientSize.width() / FClientSize.width();
    const double sy = clientSize.height() / FClientSize.height();
    FClientSize = clientSize;
    // The camera area's two-finger height is a height of the window like the controls' own: a
    // mode switch after a resize must find it in the proportion of the new size.
    SavedCamHeight = static_cast<float>(SavedCamHeight * sy);
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || !w->property(ScaleAlignProperty).toBool())
            continue;
        const QRectF b = BoundsF(w);
        SetBoundsF(w, QRectF(b.x() * sx, b.y() * sy, b.width() * sx, b.height() * sy));
    }
}

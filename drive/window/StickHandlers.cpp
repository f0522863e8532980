// The steering and throttle sticks: a press on a stick area arms the stick, a move of an armed
// stick places its knob under the pointer and commits a paced move record, a release centres the
// knob and sends its record at once. What the records get is computed by drive/DriveControl.
#include "drive/DriveControl.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/Shapes.h"
#include "platform/widgets/TrackBar.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

StickSetup SetupOf(const TfrmMain& w)
{
    StickSetup setup;
    setup.Trim = w.FrameSetup->TrackBarSteering->Value();
    setup.ReverseH = w.FrameSetup->cReverseH->isChecked();
    setup.ReverseV = w.FrameSetup->cReverseV->isChecked();
    setup.OneFinger = Tag(w.btnMode) != 0;
    return setup;
}

void PlaceKnob(QWidget* knob, QPointF centre)
{
    SetPositionF(knob, KnobPosition(centre, BoundsF(knob).size()));
}

void CentreKnob(QWidget* knob, const QWidget* area)
{
    SetPositionF(knob, CentredKnobPosition(BoundsF(area).size(), BoundsF(knob).size()));
}

} // namespace

void TfrmMain::LayoutHMouseDown(QObject*, TMouseButton Button, TShiftState Shift, float X, float Y)
{
    if (!Drive.PressSteering(Button, Shift))
        return;
    LayoutHMouseMove(nullptr, ssLeft | (Shift & ssPad), X, Y);
}

void TfrmMain::LayoutHMouseMove(QObject*, TShiftState Shift, float X, float Y)
{
    if (!Drive.Follows(Stick::Steering, Shift))
        return;
    SteeringTo(QPointF(X, Y), MapAxis(X, float(BoundsF(LayoutH).width()), StickMapping));
}

void TfrmMain::SteeringTo(QPointF Knob, int Place)
{
    PlaceKnob(lPos, Knob);
    Drive.MoveSteeringTo(Place, SetupOf(*this));
    lHorizontal->setText(SteeringReadOut(CurrentPack.X));
    Drive.ArmPacing();
}

void TfrmMain::LayoutHMouseUp(QObject*, TMouseButton, TShiftState, float, float)
{
    CentreKnob(lPos, LayoutH);
    Drive.ReleaseSteering(SetupOf(*this));
    lHorizontal->setText(SteeringReadOut(CurrentPack.X));
    // After the commit and the label: a send that fails leaves them done. A stick let go asks
    // nothing of a link that is down: it has no car to stop.
    Send(CurrentPack, int(PackRecSize), SendIntent::Routine);
}

void TfrmMain::LayoutVMouseDown(QObject*, TMouseButton Button, TShiftState Shift, float X, float Y)
{
    if (!Drive.PressThrottle(Button, Shift))
        return;
    LayoutVMouseMove(nullptr, ssLeft | (Shift & ssPad), X, Y);
}

void TfrmMain::LayoutVMouseMove(QObject*, TShiftState Shift, float X, float Y)
{
    if (!Drive.Follows(Stick::Throttle, Shift))
        return;
    const QSizeF area = BoundsF(LayoutV).size();
    // The one-finger steering is mapped only where it is used.
    const int x = Tag(btnMode) != 0 ? MapAxis(X, float(area.width()), OneFingerSteeringMapping) : 0;
    ThrottleTo(QPointF(X, Y), StickPlace{x, MapAxis(Y, float(area.height()), StickMapping)});
}

void TfrmMain::ThrottleTo(QPointF Knob, StickPlace Place)
{
    PlaceKnob(lPos2, Knob);
    const StickSetup setup = SetupOf(*this);
    Drive.MoveThrottleTo(Place, setup);
    if (setup.OneFinger)
        lHorizontal->setText(SteeringReadOut(CurrentPack.X));
    lVertical->setText(ThrottleReadOut(CurrentPack.Y));
    Drive.ArmPacing();
}

void TfrmMain::LayoutVMouseUp(QObject*, TMouseButton, TShiftState, float, float)
{
    CentreKnob(lPos2, LayoutV);
    Drive.ReleaseThrottle(SetupOf(*this));
    // The steering read-out too shows what goes to the car: in one-finger mode this release
    // centres the steering.
    lHorizontal->setText(SteeringReadOut(CurrentPack.X));
    lVertical->setText(ThrottleReadOut(CurrentPack.Y));
    Send(CurrentPack, int(PackRecSize), SendIntent::Routine);
}

void TfrmMain::FormMouseMove(QObject* Sender, TShiftState, float, float)
{
    // The pointer crossed the background (or left the window): both sticks let go, but for
    // one that the game pad holds, which no pointer held.
    if (!Drive.Steering.HeldBy(StickInput::Pad))
        LayoutHMouseUp(Sender, TMouseButton::mbLeft, 0, 0, 0);
    if (!Drive.Throttle.HeldBy(StickInput::Pad))
        LayoutVMouseUp(Sender, TMouseButton::mbLeft, 0, 0, 0);
}

void TfrmMain::FormResize(QObject* Sender)
{
    // The areas changed size: both knobs go back to their (new) middles.
    LayoutHMouseUp(Sender, TMouseButton::mbLeft, 0, 0, 0);
    LayoutVMouseUp(Sender, TMouseButton::mbLeft, 0, 0, 0);
}

void TfrmMain::LeftButtonUp()
{
    // Released over something else (a button, the other stick) or not seen at all: a stick that
    // the mouse armed would otherwise go on following the pointer with no button held.
    if (Drive.Steering.HeldBy(StickInput::Mouse))
        LayoutHMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    if (Drive.Throttle.HeldBy(StickInput::Mouse))
        LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
}

void TfrmMain::ReleaseHeldSticks()
{
    // The window goes: the car must not keep the last values of a stick still held.
    if (HeldH)
        LayoutHMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    if (HeldV)
        LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
}

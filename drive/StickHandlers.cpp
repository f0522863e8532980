// The steering and throttle sticks: a press on a stick area arms the stick, a move of an armed
// stick places its knob under the pointer and commits a paced move record, a release centres the
// knob and sends its record at once.
#include "drive/StickMapping.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/Shapes.h"
#include "platform/core/Timer.h"
#include "platform/widgets/TrackBar.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace {

// Knob centre on a point: the line's top-left goes half its size up and left of it.
void PlaceKnob(QWidget* knob, double x, double y)
{
    const QSizeF size = BoundsF(knob).size();
    SetPositionF(knob, QPointF(static_cast<float>(x - size.width() / 2), static_cast<float>(y - size.height() / 2)));
}

void CentreKnob(QWidget* knob, const QWidget* area)
{
    const QSizeF areaSize = BoundsF(area).size();
    PlaceKnob(knob, areaSize.width() / 2, areaSize.height() / 2);
}

constexpr char SteeringFormat[] = "H:%3d";
constexpr char ThrottleFormat[] = "V:%3d";

QString ReadOut(const char* format, int value)
{
    return QString::asprintf(format, value);
}

double Trim(const TFrameSetup* setup)
{
    return setup->TrackBarSteering->Value();
}

int FinishSteering(int mapped, const TFrameSetup* setup)
{
    return ::FinishSteering(mapped, Trim(setup), setup->cReverseH->isChecked());
}

int FinishThrottle(int mapped, const TFrameSetup* setup)
{
    return ::FinishThrottle(mapped, setup->cReverseV->isChecked());
}

} // namespace

void TfrmMain::LayoutHMouseDown(QObject*, TMouseButton Button, TShiftState, float X, float Y)
{
    if (Button != TMouseButton::mbLeft)
        return;
    HeldH = true;
    LayoutHMouseMove(nullptr, ssLeft, X, Y);
}

void TfrmMain::LayoutHMouseMove(QObject*, TShiftState, float X, float Y)
{
    if (!HeldH)
        return;
    PlaceKnob(lPos, X, Y);
    CurrentPack.mode = ModeMove;
    CurrentPack.Y = PendingPack.Y;
    CurrentPack.X = FinishSteering(MapAxis(X, float(BoundsF(LayoutH).width()), StickMapping), FrameSetup);
    CommitPack();
    lHorizontal->setText(ReadOut(SteeringFormat, CurrentPack.X));
    TimerMove->SetEnabled(true);
}

void TfrmMain::LayoutHMouseUp(QObject*, TMouseButton, TShiftState, float, float)
{
    HeldH = false;
    CentreKnob(lPos, LayoutH);
    CurrentPack.mode = ModeMove;
    // The released value is the bare trim: neither clamped nor reversed.
    CurrentPack.X = TrimValue(Trim(FrameSetup));
    CurrentPack.Y = PendingPack.Y;
    CommitPack();
    lHorizontal->setText(ReadOut(SteeringFormat, CurrentPack.X));
    Send(CurrentPack, int(PackRecSize));
}

void TfrmMain::LayoutVMouseDown(QObject*, TMouseButton Button, TShiftState, float X, float Y)
{
    if (Button != TMouseButton::mbLeft)
        return;
    HeldV = true;
    LayoutVMouseMove(nullptr, ssLeft, X, Y);
}

void TfrmMain::LayoutVMouseMove(QObject*, TShiftState, float X, float Y)
{
    if (!HeldV)
        return;
    PlaceKnob(lPos2, X, Y);
    const QSizeF area = BoundsF(LayoutV).size();
    CurrentPack.mode = ModeMove;
    CurrentPack.X = PendingPack.X;
    if (Tag(btnMode) != 0) {
        // One-finger mode: the throttle stick's sideways position steers.
        CurrentPack.X = FinishSteering(MapAxis(X, float(area.width()), OneFingerSteeringMapping), FrameSetup);
        lHorizontal->setText(ReadOut(SteeringFormat, CurrentPack.X));
    }
    CurrentPack.Y = FinishThrottle(MapAxis(Y, float(area.height()), StickMapping), FrameSetup);
    CommitPack();
    lVertical->setText(ReadOut(ThrottleFormat, CurrentPack.Y));
    TimerMove->SetEnabled(true);
}

void TfrmMain::LayoutVMouseUp(QObject*, TMouseButton, TShiftState, float, float)
{
    HeldV = false;
    CentreKnob(lPos2, LayoutV);
    CurrentPack.mode = ModeMove;
    // One-finger mode stops the steering too (to 0, not to the trim); the label keeps its value.
    CurrentPack.X = Tag(btnMode) != 0 ? 0 : PendingPack.X;
    CurrentPack.Y = 0;
    CommitPack();
    lVertical->setText(ReadOut(ThrottleFormat, CurrentPack.Y));
    Send(CurrentPack, int(PackRecSize));
}

void TfrmMain::FormMouseMove(QObject* Sender, TShiftState, float, float)
{
    // The pointer crossed the background (or left the window): both sticks let go.
    LayoutHMouseUp(Sender, TMouseButton::mbLeft, 0, 0, 0);
    LayoutVMouseUp(Sender, TMouseButton::mbLeft, 0, 0, 0);
}

void TfrmMain::FormResize(QObject* Sender)
{
    // The areas changed size: both knobs go back to their (new) middles.
    LayoutHMouseUp(Sender, TMouseButton::mbLeft, 0, 0, 0);
    LayoutVMouseUp(Sender, TMouseButton::mbLeft, 0, 0, 0);
}

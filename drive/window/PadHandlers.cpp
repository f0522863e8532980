// Driving with a game pad. Its sticks press, move and release the on-screen sticks through the
// sticks' own operations (drive/PadRoute decides which, and the value each stick takes), so the
// knobs, the read-outs and the records are those of a drag; its face buttons south, east and
// west are A, B and C. The pad drives only while the window holds the focus: the moment the
// window system gives it to another program, or the pad goes, the sticks it holds are released.
#include "drive/PadRoute.h"
#include "platform/pad/GamePad.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/Shapes.h"
#include "platform/widgets/WindowFocus.h"
#include "shell/MainWindow.h"

#include <QPushButton>
#include <exception>

void TfrmMain::GamePadMove(QObject* Sender, const PadAxes& Axes)
{
    const QList<PadStep> steps = PadRouting.Route(PadSticks{Axes.LeftX, Axes.LeftY, Axes.RightX}, Tag(btnMode) != 0,
                                                  Drive.Steering, Drive.Throttle);
    Pad->SetInUse(PadRouting.InUse());
    // The window system may have given the focus to another program a moment ago, its word not
    // read yet: what the pad does from then on is not the car's. Asked only when there is
    // something to do; a loss found here lets go of the pad's sticks at once.
    if (steps.isEmpty() || !Focus->FocusedNow())
        return;
    const QSizeF steeringArea = BoundsF(LayoutH).size();
    const QSizeF throttleArea = BoundsF(LayoutV).size();
    const bool oneFinger = Tag(btnMode) != 0;
    // The knob goes where a drag would have put it for the same value.
    const auto steeringKnob = [&](StickPlace place) {
        return QPointF(AxisPoint(place.X, float(steeringArea.width()), StickMapping), steeringArea.height() / 2);
    };
    const auto throttleKnob = [&](StickPlace place) {
        const double x = oneFinger ? AxisPoint(place.X, float(throttleArea.width()), OneFingerSteeringMapping)
                                   : throttleArea.width() / 2;
        return QPointF(x, AxisPoint(place.Y, float(throttleArea.height()), StickMapping));
    };
    for (const PadStep& step : steps) {
        const bool steering = step.Target == Stick::Steering;
        switch (step.Action) {
        case PadStep::Press: {
            // A stick found still pushed is no new push of a hand: with the car away, the window
            // coming back to the front after the error box must not try the link (and open the
            // next box) while the thumb stays on the stick.
            const TShiftState shift = ssLeft | ssPad | (step.Fresh ? 0u : unsigned(ssHeldOn));
            if (steering && Drive.PressSteering(TMouseButton::mbLeft, shift))
                SteeringTo(steeringKnob(step.Place), step.Place.X);
            else if (!steering && Drive.PressThrottle(TMouseButton::mbLeft, shift))
                ThrottleTo(throttleKnob(step.Place), step.Place);
            break;
        }
        case PadStep::Move:
            if (steering && Drive.Follows(Stick::Steering, ssPad))
                SteeringTo(steeringKnob(step.Place), step.Place.X);
            else if (!steering && Drive.Follows(Stick::Throttle, ssPad))
                ThrottleTo(throttleKnob(step.Place), step.Place);
            break;
        case PadStep::Release:
            if (steering)
                LayoutHMouseUp(Sender, TMouseButton::mbLeft, ssPad, 0, 0);
            else
                LayoutVMouseUp(Sender, TMouseButton::mbLeft, ssPad, 0, 0);
            break;
        }
    }
}

void TfrmMain::GamePadButtonDown(QObject*, PadButton Button)
{
    if (!Focus->FocusedNow())
        return;
    // The same records and the same pause as a click.
    switch (Button) {
    case PadButton::South:
        btnClick(btnA);
        break;
    case PadButton::East:
        btnClick(btnB);
        break;
    case PadButton::West:
        btnClick(btnC);
        break;
    case PadButton::North:
        break;
    }
}

void TfrmMain::GamePadRemoved(QObject* Sender)
{
    ReleasePadSticks(Sender);
}

void TfrmMain::FormActivate(QObject*)
{
    Pad->SetActive(true);
}

void TfrmMain::FormDeactivate(QObject* Sender)
{
    Pad->SetActive(false);
    ReleasePadSticks(Sender);
}

void TfrmMain::ReleasePadSticks(QObject* Sender)
{
    // Both stop, even when the first send fails: each release is done before its send, and
    // the first failure is told after both.
    std::exception_ptr failure;
    using ReleaseHandler = void (TfrmMain::*)(QObject*, TMouseButton, TShiftState, float, float);
    const auto release = [&](bool padHeld, ReleaseHandler handler) {
        if (!padHeld)
            return;
        try {
            (this->*handler)(Sender, TMouseButton::mbLeft, ssPad, 0, 0);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    release(Drive.Steering.HeldBy(StickInput::Pad), &TfrmMain::LayoutHMouseUp);
    release(Drive.Throttle.HeldBy(StickInput::Pad), &TfrmMain::LayoutVMouseUp);
    if (failure)
        std::rethrow_exception(failure);
}

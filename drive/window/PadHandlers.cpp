// Driving with a game pad. Its sticks press, move and release the on-screen sticks through
// their own handlers (drive/PadRoute decides which and where), so the knobs, the read-outs and
// the records are those of a drag; its face buttons south, east and west are A, B and C. The
// pad drives only while the window is active: when another program comes to the front, or the
// pad goes, the sticks it holds are released at once.
#include "drive/PadRoute.h"
#include "platform/pad/GamePad.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"

#include <QPushButton>
#include <exception>

namespace {

StickHolder HolderOf(bool held, bool padHeld)
{
    if (!held)
        return StickHolder::None;
    return padHeld ? StickHolder::Pad : StickHolder::Hand;
}

} // namespace

void TfrmMain::GamePadMove(QObject* Sender, const PadAxes& Axes)
{
    const QList<PadStep> steps = PadRouting.Route(PadSticks{Axes.LeftX, Axes.LeftY, Axes.RightX},
                                                  BoundsF(LayoutH).size(), BoundsF(LayoutV).size(), Tag(btnMode) != 0,
                                                  HolderOf(HeldH, Drive.PadHeldH), HolderOf(HeldV, Drive.PadHeldV));
    Pad->SetInUse(PadRouting.InUse());
    for (const PadStep& step : steps) {
        const auto x = float(step.Position.x());
        const auto y = float(step.Position.y());
        const bool steering = step.Target == Stick::Steering;
        switch (step.Action) {
        case PadStep::Press: {
            // A stick found still pushed is no new push of a hand: with the car away, the window
            // coming back to the front after the error box must not try the link (and open the
            // next box) while the thumb stays on the stick.
            const TShiftState shift = ssLeft | ssPad | (step.Fresh ? 0u : unsigned(ssHeldOn));
            if (steering)
                LayoutHMouseDown(Sender, TMouseButton::mbLeft, shift, x, y);
            else
                LayoutVMouseDown(Sender, TMouseButton::mbLeft, shift, x, y);
            break;
        }
        case PadStep::Move:
            if (steering)
                LayoutHMouseMove(Sender, ssLeft | ssPad, x, y);
            else
                LayoutVMouseMove(Sender, ssLeft | ssPad, x, y);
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
    release(Drive.PadHeldH, &TfrmMain::LayoutHMouseUp);
    release(Drive.PadHeldV, &TfrmMain::LayoutVMouseUp);
    if (failure)
        std::rethrow_exception(failure);
}

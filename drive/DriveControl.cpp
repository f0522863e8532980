/*
 * Turns stick, button and colour input into command records and paces their sending. Input is
 * written to CurrentPack; moves, releases and colours then commit it to PendingPack, which
 * SendPaced hands to the send function. Committing does not arm the timer: the caller does that
 * with ArmPacing. Attach must run before any pacing call, since those use the timer pointer.
 */
#include "drive/DriveControl.h"

#include "platform/core/Timer.h"

#include <utility>

void DriveControl::Attach(TTimer* timer, SendProc send)
{
    FTimer = timer;
    FSend = std::move(send);
    FTimer->SetInterval(int(PacingInterval.count()));
}

void DriveControl::CommitPack()
{
    PendingPack = CurrentPack;
}

void DriveControl::ArmPacing()
{
    if (!FTimer->Enabled())
        ++FArmings;
    FTimer->SetEnabled(true);
}

void DriveControl::DisarmPacing()
{
    FTimer->SetEnabled(false);
}

bool DriveControl::PacingArmed() const
{
    return FTimer->Enabled();
}

void DriveControl::SendPaced()
{
    DisarmPacing();
    // Read and cleared before FSend runs, so a request made during the send counts for the
    // following tick.
    const bool deliberate = std::exchange(FNextPacedDeliberate, false);
    if (FSend)
        FSend(PendingPack, deliberate ? SendIntent::Deliberate : SendIntent::Routine);
}

void DriveControl::MakeNextPacedDeliberate()
{
    FNextPacedDeliberate = true;
}

namespace {
StickInput InputOf(TShiftState shift)
{
    // The pad flag is tested first, so a shift state with both flags counts as the pad.
    if (shift & ssPad)
        return StickInput::Pad;
    return (shift & ssTouch) ? StickInput::Touch : StickInput::Mouse;
}
} // namespace

bool DriveControl::PressSteering(TMouseButton button, TShiftState shift)
{
    if (button != TMouseButton::mbLeft)
        return false;
    Steering.Press(InputOf(shift));
    if (!(shift & ssHeldOn))
        MakeNextPacedDeliberate();
    return true;
}

bool DriveControl::PressThrottle(TMouseButton button, TShiftState shift)
{
    if (button != TMouseButton::mbLeft)
        return false;
    Throttle.Press(InputOf(shift));
    if (!(shift & ssHeldOn))
        MakeNextPacedDeliberate();
    return true;
}

bool DriveControl::Follows(Stick stick, TShiftState shift) const
{
    const StickState& state = State(stick);
    // Only pad or not pad is compared: a stick pressed by touch also follows a mouse move.
    return state.Held && (state.By == StickInput::Pad) == ((shift & ssPad) != 0);
}

void DriveControl::MoveSteeringTo(int x, const StickSetup& setup)
{
    CurrentPack.mode = ModeMove;
    // Read from PendingPack because SetButton changes CurrentPack without committing it.
    CurrentPack.Y = PendingPack.Y;
    CurrentPack.X = FinishSteering(x, setup.Trim, setup.ReverseH);
    CommitPack();
}

void DriveControl::MoveThrottleTo(StickPlace place, const StickSetup& setup)
{
    CurrentPack.mode = ModeMove;
    CurrentPack.X = PendingPack.X;
    if (setup.OneFinger)
        CurrentPack.X = FinishSteering(place.X, setup.Trim, setup.ReverseH);
    CurrentPack.Y = FinishThrottle(place.Y, setup.ReverseV);
    CommitPack();
}

void DriveControl::ReleaseSteering(const StickSetup& setup)
{
    Steering.Release();
    CurrentPack.mode = ModeMove;
    CurrentPack.X = ReleasedSteeringValue(setup);
    CurrentPack.Y = PendingPack.Y;
    CommitPack();
}

void DriveControl::ReleaseThrottle(const StickSetup& setup)
{
    Throttle.Release();
    CurrentPack.mode = ModeMove;
    // With two sticks, the steering keeps its committed value when the throttle is let go.
    CurrentPack.X = setup.OneFinger ? ReleasedSteeringValue(setup) : PendingPack.X;
    CurrentPack.Y = 0;
    CommitPack();
}

void DriveControl::SetButton(qint64 tag)
{
    CurrentPack.mode = ModeButton;
    CurrentPack.data = static_cast<std::int32_t>(tag); // the low 32 bits
}

void DriveControl::SetColour(quint32 argb)
{
    CurrentPack.mode = ModeColour;
    // The top byte, alpha, is dropped: 0xFF336699 gives r 51, g 102, b 153.
    CurrentPack.r = std::int32_t((argb >> 16) & 0xFF);
    CurrentPack.g = std::int32_t((argb >> 8) & 0xFF);
    CurrentPack.b = std::int32_t(argb & 0xFF);
    CommitPack();
}

QString ColourReadOut(const PackRec& record)
{
    // Each number is padded to three places, so 7 takes as much room as 255.
    return QString::asprintf("RGB: %3d %3d %3d", record.r, record.g, record.b);
}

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
    const bool deliberate = std::exchange(FNextPacedDeliberate, false);
    if (FSend)
        FSend(PendingPack, deliberate ? SendIntent::Deliberate : SendIntent::Routine);
}

void DriveControl::MakeNextPacedDeliberate()
{
    FNextPacedDeliberate = true;
}

bool DriveControl::PressSteering(TMouseButton button, TShiftState shift)
{
    if (button != TMouseButton::mbLeft)
        return false;
    HeldH = true;
    MouseHeldH = !(shift & (ssTouch | ssPad));
    PadHeldH = (shift & ssPad) != 0;
    if (!(shift & ssHeldOn))
        MakeNextPacedDeliberate();
    return true;
}

bool DriveControl::PressThrottle(TMouseButton button, TShiftState shift)
{
    if (button != TMouseButton::mbLeft)
        return false;
    HeldV = true;
    MouseHeldV = !(shift & (ssTouch | ssPad));
    PadHeldV = (shift & ssPad) != 0;
    if (!(shift & ssHeldOn))
        MakeNextPacedDeliberate();
    return true;
}

bool DriveControl::Follows(Stick stick, TShiftState shift) const
{
    const bool held = stick == Stick::Steering ? HeldH : HeldV;
    const bool padHeld = stick == Stick::Steering ? PadHeldH : PadHeldV;
    return held && padHeld == ((shift & ssPad) != 0);
}

void DriveControl::MoveSteering(float x, float width, const StickSetup& setup)
{
    CurrentPack.mode = ModeMove;
    CurrentPack.Y = PendingPack.Y;
    CurrentPack.X = SteeringValue(x, width, setup);
    CommitPack();
}

void DriveControl::MoveThrottle(float x, float y, float width, float height, const StickSetup& setup)
{
    CurrentPack.mode = ModeMove;
    CurrentPack.X = PendingPack.X;
    if (setup.OneFinger)
        CurrentPack.X = OneFingerSteeringValue(x, width, setup);
    CurrentPack.Y = ThrottleValue(y, height, setup);
    CommitPack();
}

void DriveControl::ReleaseSteering(const StickSetup& setup)
{
    HeldH = false;
    MouseHeldH = false;
    PadHeldH = false;
    CurrentPack.mode = ModeMove;
    CurrentPack.X = ReleasedSteeringValue(setup);
    CurrentPack.Y = PendingPack.Y;
    CommitPack();
}

void DriveControl::ReleaseThrottle(const StickSetup& setup)
{
    HeldV = false;
    MouseHeldV = false;
    PadHeldV = false;
    CurrentPack.mode = ModeMove;
    CurrentPack.X = setup.OneFinger ? ReleasedSteeringValue(setup) : PendingPack.X;
    CurrentPack.Y = 0;
    CommitPack();
}

PackRec DriveControl::StickState() const
{
    // Every handler that changes X or Y commits, so PendingPack holds both as they stand; after
    // a colour it is a colour record, and after a button CurrentPack is a button one.
    PackRec state = CurrentPack;
    state.mode = ModeMove;
    state.X = PendingPack.X;
    state.Y = PendingPack.Y;
    return state;
}

void DriveControl::SetButton(qint64 tag)
{
    CurrentPack.mode = ModeButton;
    CurrentPack.data = static_cast<std::int32_t>(tag); // the low 32 bits
}

void DriveControl::SetColour(quint32 argb)
{
    CurrentPack.mode = ModeColour;
    CurrentPack.r = std::int32_t((argb >> 16) & 0xFF);
    CurrentPack.g = std::int32_t((argb >> 8) & 0xFF);
    CurrentPack.b = std::int32_t(argb & 0xFF);
    CommitPack();
}

QString ColourReadOut(const PackRec& record)
{
    return QString::asprintf("RGB: %3d %3d %3d", record.r, record.g, record.b);
}

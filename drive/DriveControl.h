#pragma once
// Drive control without a window: the two command records, the held flags of the sticks, what
// each stick, button and colour input does to the records, and the pacing that sends the
// committed record at most once per 10 ms. The window owns one of these, reads its controls
// into a StickSetup, places the knobs, sets the labels and hands records to the link.
#include "drive/StickMapping.h"
#include "drive/StickState.h"
#include "link/LinkOutage.h"
#include "link/PackRec.h"
#include "platform/core/Pointer.h"

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>

class TTimer;

// At most one paced record per period, however fast pointer events arrive.
inline constexpr std::chrono::milliseconds PacingInterval{10};
// The pause before a button record leaves; a pending paced send waits it out.
inline constexpr std::chrono::milliseconds ButtonPause{20};

class DriveControl {
public:
    using SendProc = std::function<void(const PackRec& record, SendIntent intent)>;

    // The pacing timer (the window's TimerMove; its interval is set here; its tick must call
    // SendPaced) and the one way records leave (the window's Send).
    void Attach(TTimer* timer, SendProc send);

    PackRec CurrentPack{}; // the working record: each input sets its own fields
    PackRec PendingPack{}; // the committed record, the one a paced send takes
    StickState Steering;   // who holds the steering stick (its Held is HeldH)
    StickState Throttle;   // who holds the throttle stick (its Held is HeldV)

    StickState& State(Stick stick) { return stick == Stick::Steering ? Steering : Throttle; }
    const StickState& State(Stick stick) const { return stick == Stick::Steering ? Steering : Throttle; }

    // Copies the working record whole into the committed one.
    void CommitPack();

    // Arming an armed timer does not restart it: a burst of moves must not keep pushing the
    // send away.
    void ArmPacing();
    // Cancels a pending paced send; PendingPack keeps the record.
    void DisarmPacing();
    bool PacingArmed() const;
    // How often the timer went from idle to armed: a tick whose handler sees this change has been
    // cancelled and armed anew meanwhile (a button's pause), and must not send.
    unsigned long Armings() const { return FArmings; }
    // The timer's tick: disarms first, so a send that fails is not retried (the next paced
    // input arms the timer again), then sends PendingPack as it stands now: as a deliberate
    // record when a hand asked for it since the last tick, else as a routine one.
    void SendPaced();
    // A hand asked for the next paced record (a stick pressed, a colour picked): it tries the
    // link even while the link is down. The moves that follow do not ask: a drag into a car that
    // does not answer would otherwise wait out the link's time-out at every tick.
    void MakeNextPacedDeliberate();

    // A press arms its stick only with the left button, and then makes the next paced record
    // deliberate (unless ssHeldOn says no hand pushed anew); returns whether it did. ssTouch in
    // the shift state marks a finger's press, ssPad the game pad's; any other is the mouse's.
    bool PressSteering(TMouseButton button, TShiftState shift);
    bool PressThrottle(TMouseButton button, TShiftState shift);
    // Whether a move with this shift state may move the stick: it is held, by the pad when the
    // move is the pad's (ssPad) and by a hand when it is not.
    bool Follows(Stick stick, TShiftState shift) const;

    // A move of a held stick (the caller checks the flag) to a place: sets mode, then the other
    // axis as last committed, then its own value, and commits. Each stick thus keeps the other
    // axis where the last record left it. The throttle stick takes the place's X in one-finger
    // mode only.
    void MoveSteeringTo(int x, const StickSetup& setup);
    void MoveThrottleTo(StickPlace place, const StickSetup& setup);

    // A release, held or not: clears the flag, sets the rest value and commits. The caller
    // sends CurrentPack at once, as a routine record. The one-finger throttle stick also steers,
    // so its release centres the steering too: to what a centred stick sends, not to 0, or the
    // wheels would jump by the trim at every release.
    void ReleaseSteering(const StickSetup& setup);
    void ReleaseThrottle(const StickSetup& setup);

    // An action button: mode and number, not committed (the caller sends CurrentPack at once).
    void SetButton(qint64 tag);
    // A colour (32-bit ARGB): mode and components, committed.
    void SetColour(quint32 argb);

private:
    TTimer* FTimer = nullptr;
    SendProc FSend;
    bool FNextPacedDeliberate = false;
    unsigned long FArmings = 0;
};

// The colour label of the setup panel: "RGB: %3d %3d %3d".
QString ColourReadOut(const PackRec& record);

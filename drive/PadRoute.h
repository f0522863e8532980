#pragma once
// What a game pad does to the two sticks, without a window or a pad: where each stick of the
// pad puts its on-screen stick, as a place in the stick's own units (what a drag to the same
// fraction of the stick's travel reads), the dead zone that counts as centred, and whether a
// stick is pressed, moved or released. The window runs the stick operations with these steps, so
// the car gets the records a drag would give. The left stick's vertical axis is the throttle and
// the right stick's horizontal axis the steering; in one-finger mode the left stick does both, as
// the one on-screen stick does.
#include "drive/StickMapping.h"
#include "drive/StickState.h"

#include <QList>
#include <optional>

// A pad's stick axis runs -32768 .. 32767, right and down positive like the pointer's.
inline constexpr int PadAxisLimit = 32767;
// A pad never rests at exactly 0: this fraction of the travel around the centre counts as
// centred.
inline constexpr double PadDeadZone = 0.10;
// A centred axis leaves the dead zone only this much further out than a pushed one comes back
// into it: a stick resting at the zone's edge, its reading trembling, is neither pushed and let
// go over and over nor pushed at all.
inline constexpr double PadDeadZoneMargin = 0.03;
// The last part of the travel sweeps on from the +-100 point through the margin to the area's
// edge, as a drag into the margin does: so the pad's full travel reaches full lock whatever the
// trim, and a pad that falls a little short of its end (most do) still gives all.
inline constexpr double PadFullZone = 0.10;

// The pad's axes that drive.
struct PadSticks {
    int LeftX = 0;
    int LeftY = 0;
    int RightX = 0;
};

struct PadStep {
    enum Kind { Press, Move, Release };
    Kind Action;
    Stick Target;
    StickPlace Place; // where the stick goes; nothing for a release
    // A press of a pad stick that has left the dead zone since it was last seen: a new push.
    // False when the stick was found still pushed, with nobody's hand on it just now.
    bool Fresh = true;
    bool operator==(const PadStep&) const = default;
};

// An axis as a fraction of its travel, -1 .. 1.
double PadFraction(int axis);

// The place for a fraction of the travel out of the dead zone: the same fraction of the span
// (a half push reads 50, as a drag halfway to the +-100 point does), and over the last
// PadFullZone of the travel on to the margin's end.
int PadPlace(double fraction, AxisMapping mapping);

class PadRoute {
public:
    // The steps for the pad as it stands now, steering first. A stick that a hand holds is left
    // alone; a stick that nobody holds is pressed when its pad stick leaves the dead zone; a
    // stick that the pad holds is moved when its place changed and released when the pad stick
    // is back in the dead zone. A switch of the steering mode releases what the pad holds and
    // presses again, in the new mode.
    QList<PadStep> Route(const PadSticks& sticks, bool oneFinger, const StickState& steering,
                         const StickState& throttle);

    // Whether the last route found a pad stick off its centre that drives.
    bool InUse() const { return FInUse; }

private:
    enum Axis { LeftX, LeftY, RightX, AxisCount };

    std::optional<StickPlace> FLast[2]; // where the pad last put each stick
    bool FCentred[2] = {true, true};     // each pad stick in the dead zone when last seen
    bool FOut[AxisCount] = {};           // each axis out of the dead zone when last seen
    std::optional<bool> FOneFinger;
    bool FInUse = false;
};

#pragma once
// What a game pad does to the two sticks, without a window or a pad: where each stick of the
// pad puts its on-screen stick (the point a drag would reach for the same fraction of the
// stick's travel, in the area's own coordinates), the dead zone that counts as centred, and
// whether a stick is pressed, moved or released. The window runs the stick handlers with these
// steps, so the car gets the records a drag would give. The left stick's vertical axis is the
// throttle and the right stick's horizontal axis the steering; in one-finger mode the left
// stick does both, as the one on-screen stick does.
#include "drive/StickMapping.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <optional>

// A pad's stick axis runs -32768 .. 32767, right and down positive like the pointer's.
inline constexpr int PadAxisLimit = 32767;
// A pad never rests at exactly 0: this fraction of the travel around the centre counts as
// centred.
inline constexpr double PadDeadZone = 0.10;
// Full deflection reaches a tenth of a percent past the point where a stick reads +-100. At
// that point itself the single-precision positions can fall a hair short (a drag to exactly
// 15 % of the steering area's width reads -99), and a pad pushed all the way must give all.
inline constexpr double PadReach = 1.001;

// The pad's axes that drive.
struct PadSticks {
    int LeftX = 0;
    int LeftY = 0;
    int RightX = 0;
};

// Who holds a stick now.
enum class StickHolder { None, Hand, Pad };

struct PadStep {
    enum Kind { Press, Move, Release };
    Kind Action;
    Stick Target;
    QPointF Position; // in the area's coordinates; (0, 0) for a release
    // A press of a pad stick that has left the dead zone since it was last seen: a new push.
    // False when the stick was found still pushed, with nobody's hand on it just now.
    bool Fresh = true;
    bool operator==(const PadStep&) const = default;
};

// An axis as a fraction of its travel, -1 .. 1, with 0 for anything inside the dead zone.
double PadFraction(int axis);

// The point along an area's axis that a drag reaches for a fraction of the stick's travel: the
// middle for 0, the point where the mapping reads +-100 (times PadReach) for +-1.
float PadPoint(double fraction, float extent, AxisMapping mapping);

class PadRoute {
public:
    // The steps for the pad as it stands now, steering first. A stick that a hand holds is left
    // alone; a stick that nobody holds is pressed when its pad stick leaves the dead zone; a
    // stick that the pad holds is moved when its position changed and released when the pad
    // stick is back in the dead zone. A switch of the steering mode releases what the pad holds
    // and presses again, in the new mode.
    QList<PadStep> Route(const PadSticks& sticks, QSizeF steeringArea, QSizeF throttleArea, bool oneFinger,
                         StickHolder steering, StickHolder throttle);

    // Whether the last route found a pad stick off its centre that drives.
    bool InUse() const { return FInUse; }

private:
    std::optional<QPointF> FLast[2]; // where the pad last put each stick
    bool FCentred[2] = {true, true};  // each pad stick in the dead zone when last seen
    std::optional<bool> FOneFinger;
    bool FInUse = false;
};

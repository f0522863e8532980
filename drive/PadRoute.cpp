#include "drive/PadRoute.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double PadPercent = 100.0;

// Who holds a stick, as the route tells them apart.
enum class Holder { Nobody, Hand, Pad };

Holder HolderOf(const StickState& state)
{
    if (!state.Held)
        return Holder::Nobody;
    return state.By == StickInput::Pad ? Holder::Pad : Holder::Hand;
}
} // namespace

double PadFraction(int axis)
{
    return std::clamp(double(axis) / PadAxisLimit, -1.0, 1.0);
}

int PadPlace(double fraction, AxisMapping mapping)
{
    const double travel = std::abs(fraction);
    const double knee = 1.0 - PadFullZone;
    double value = travel * PadPercent;
    if (travel > knee) {
        // From the knee's value to the edge's, in a straight line over the last of the travel.
        const double end = PadPercent / mapping.Span;
        value = knee * PadPercent + (travel - knee) / PadFullZone * (end - knee * PadPercent);
    }
    return TruncToInt(std::copysign(value, fraction));
}

QList<PadStep> PadRoute::Route(const PadSticks& sticks, bool oneFinger, const StickState& steering,
                               const StickState& throttle)
{
    QList<PadStep> steps;
    Holder holders[2] = {HolderOf(steering), HolderOf(throttle)};
    if (FOneFinger && *FOneFinger != oneFinger) {
        // What the pad held was held in the other mode: let go first, then take it anew.
        for (const Stick stick : {Stick::Steering, Stick::Throttle}) {
            FLast[int(stick)].reset();
            if (holders[int(stick)] == Holder::Pad) {
                steps.append({PadStep::Release, stick, {}});
                holders[int(stick)] = Holder::Nobody;
            }
        }
    }
    FOneFinger = oneFinger;

    // Each axis in or out of the dead zone, the way in nearer the centre than the way out.
    const int raw[AxisCount] = {sticks.LeftX, sticks.LeftY, sticks.RightX};
    const AxisMapping mappings[AxisCount] = {OneFingerSteeringMapping, StickMapping, StickMapping};
    int places[AxisCount] = {};
    for (int axis = 0; axis < AxisCount; ++axis) {
        const double fraction = PadFraction(raw[axis]);
        const double edge = FOut[axis] ? PadDeadZone : PadDeadZone + PadDeadZoneMargin;
        FOut[axis] = std::abs(fraction) >= edge;
        places[axis] = FOut[axis] ? PadPlace(fraction, mappings[axis]) : 0;
    }

    std::optional<StickPlace> targets[2];
    if (!oneFinger && FOut[RightX])
        targets[int(Stick::Steering)] = StickPlace{places[RightX], 0};
    if (oneFinger && (FOut[LeftX] || FOut[LeftY]))
        targets[int(Stick::Throttle)] = StickPlace{places[LeftX], places[LeftY]};
    else if (!oneFinger && FOut[LeftY])
        targets[int(Stick::Throttle)] = StickPlace{0, places[LeftY]};
    FInUse = targets[0] || targets[1];

    for (const Stick stick : {Stick::Steering, Stick::Throttle}) {
        const std::optional<StickPlace>& target = targets[int(stick)];
        std::optional<StickPlace>& last = FLast[int(stick)];
        switch (holders[int(stick)]) {
        case Holder::Hand:
            last.reset();
            break;
        case Holder::Nobody:
            last = target;
            if (target)
                steps.append({PadStep::Press, stick, *target, FCentred[int(stick)]});
            break;
        case Holder::Pad:
            if (!target)
                steps.append({PadStep::Release, stick, {}});
            else if (target != last)
                steps.append({PadStep::Move, stick, *target});
            last = target;
            break;
        }
        FCentred[int(stick)] = !target;
    }
    return steps;
}

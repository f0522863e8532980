#include "drive/PadRoute.h"

#include <algorithm>
#include <cmath>

double PadFraction(int axis)
{
    const double fraction = std::clamp(double(axis) / PadAxisLimit, -1.0, 1.0);
    return std::abs(fraction) < PadDeadZone ? 0.0 : fraction;
}

float PadPoint(double fraction, float extent, AxisMapping mapping)
{
    // A stick reads +-100 at Span / 2 of the extent from the middle.
    const double half = double(extent) / 2;
    return static_cast<float>(half + fraction * PadReach * half * mapping.Span);
}

QList<PadStep> PadRoute::Route(const PadSticks& sticks, QSizeF steeringArea, QSizeF throttleArea, bool oneFinger,
                               StickHolder steering, StickHolder throttle)
{
    QList<PadStep> steps;
    StickHolder holders[2] = {steering, throttle};
    if (FOneFinger && *FOneFinger != oneFinger) {
        // What the pad held was held in the other mode: let go first, then take it anew.
        for (const Stick stick : {Stick::Steering, Stick::Throttle}) {
            FLast[int(stick)].reset();
            if (holders[int(stick)] == StickHolder::Pad) {
                steps.append({PadStep::Release, stick, QPointF()});
                holders[int(stick)] = StickHolder::None;
            }
        }
    }
    FOneFinger = oneFinger;

    const double leftX = PadFraction(sticks.LeftX);
    const double leftY = PadFraction(sticks.LeftY);
    const double rightX = PadFraction(sticks.RightX);
    std::optional<QPointF> targets[2];
    if (!oneFinger && rightX != 0) {
        const auto w = float(steeringArea.width());
        targets[int(Stick::Steering)] = QPointF(PadPoint(rightX, w, StickMapping), steeringArea.height() / 2);
    }
    const auto w = float(throttleArea.width());
    const auto h = float(throttleArea.height());
    if (oneFinger && (leftX != 0 || leftY != 0))
        targets[int(Stick::Throttle)] =
            QPointF(PadPoint(leftX, w, OneFingerSteeringMapping), PadPoint(leftY, h, StickMapping));
    else if (!oneFinger && leftY != 0)
        targets[int(Stick::Throttle)] = QPointF(throttleArea.width() / 2, PadPoint(leftY, h, StickMapping));
    FInUse = targets[0] || targets[1];

    for (const Stick stick : {Stick::Steering, Stick::Throttle}) {
        const std::optional<QPointF>& target = targets[int(stick)];
        std::optional<QPointF>& last = FLast[int(stick)];
        switch (holders[int(stick)]) {
        case StickHolder::Hand:
            last.reset();
            break;
        case StickHolder::None:
            last = target;
            if (target)
                steps.append({PadStep::Press, stick, *target, FCentred[int(stick)]});
            break;
        case StickHolder::Pad:
            if (!target)
                steps.append({PadStep::Release, stick, QPointF()});
            else if (target != last)
                steps.append({PadStep::Move, stick, *target});
            last = target;
            break;
        }
        FCentred[int(stick)] = !target;
    }
    return steps;
}

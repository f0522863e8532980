#include "drive/StickMapping.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
constexpr double Percent = 100.0;

int Clamp(int value)
{
    return std::clamp(value, -StickLimit, StickLimit);
}
} // namespace

int TruncToInt(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
}

int MapAxis(float position, float extent, AxisMapping mapping)
{
    const double s = double(extent) * mapping.Span;
    // The pointer's offset from the margin is kept in single precision, as the areas' sizes are.
    const float t = static_cast<float>(double(position) - (double(extent) * mapping.Margin) / 2);
    return TruncToInt(((double(t) - s / 2) * Percent) / (s / 2));
}

double AxisPoint(int value, float extent, AxisMapping mapping)
{
    const double half = double(extent) / 2;
    return half + value / Percent * half * mapping.Span;
}

int MarginEnd(AxisMapping mapping)
{
    // From the middle to the edge is half the extent, Percent / Span points of the mapping.
    return TruncToInt(Percent / mapping.Span);
}

int TrimValue(double trim)
{
    return TruncToInt(trim);
}

int FinishSteering(int mapped, double trim, bool reversed)
{
    // The mapping reaches about +-166 at the edges, the trim +-100: no overflow before the clamp.
    const int value = Clamp(int(std::clamp<long long>(static_cast<long long>(mapped) + TrimValue(trim), INT_MIN, INT_MAX)));
    return reversed ? -value : value;
}

int FinishThrottle(int mapped, bool reversed)
{
    const int value = Clamp(mapped == INT_MIN ? INT_MAX : -mapped);
    return reversed ? -value : value;
}

int SteeringValue(float x, float width, const StickSetup& setup)
{
    return FinishSteering(MapAxis(x, width, StickMapping), setup.Trim, setup.ReverseH);
}

int ThrottleValue(float y, float height, const StickSetup& setup)
{
    return FinishThrottle(MapAxis(y, height, StickMapping), setup.ReverseV);
}

int OneFingerSteeringValue(float x, float width, const StickSetup& setup)
{
    return FinishSteering(MapAxis(x, width, OneFingerSteeringMapping), setup.Trim, setup.ReverseH);
}

int ReleasedSteeringValue(const StickSetup& setup)
{
    // What a centred stick sends, reversal included: with Reverse H the car must not turn the
    // other way when the stick is let go.
    return FinishSteering(0, setup.Trim, setup.ReverseH);
}

QPointF KnobPosition(QPointF centre, QSizeF knob)
{
    return QPointF(static_cast<float>(centre.x() - knob.width() / 2),
                   static_cast<float>(centre.y() - knob.height() / 2));
}

QPointF CentredKnobPosition(QSizeF area, QSizeF knob)
{
    return KnobPosition(QPointF(area.width() / 2, area.height() / 2), knob);
}

QString SteeringReadOut(int x)
{
    return QString::asprintf("H:%3d", x);
}

QString ThrottleReadOut(int y)
{
    return QString::asprintf("V:%3d", y);
}

#include "tools/simcar/World.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace simcar {
namespace {

constexpr double FullTurn = 2 * std::numbers::pi;
// Moving, the car is stepped at most this far at a time, so the fence is met where it stands.
constexpr double MaxStepSeconds = 0.01;

double Seconds(WorldClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double WrapHeading(double heading)
{
    const double wrapped = std::fmod(heading, FullTurn);
    return wrapped < 0 ? wrapped + FullTurn : wrapped;
}

// sin(x) / x, without the division near 0.
double Sinc(double x)
{
    return std::abs(x) < 1e-6 ? 1 - x * x / 6 : std::sin(x) / x;
}

bool InRange(std::int32_t value, int low, int high)
{
    return value >= low && value <= high;
}

} // namespace

const std::vector<Landmark>& Landmarks()
{
    // A slalom of cones ahead of the start with posts beside it, and more of both around the
    // ground, so every way the car looks has something near enough to steer by.
    static const std::vector<Landmark> landmarks = {
        {LandmarkKind::Cone, -0.5, 3.0},   {LandmarkKind::Cone, 1.0, 6.0},    {LandmarkKind::Cone, -1.5, 9.0},
        {LandmarkKind::Cone, 2.0, 12.0},   {LandmarkKind::Cone, -6.0, 2.0},   {LandmarkKind::Cone, 7.0, 4.0},
        {LandmarkKind::Cone, -4.0, -6.0},  {LandmarkKind::Cone, 5.0, -8.0},   {LandmarkKind::Cone, 12.0, 14.0},
        {LandmarkKind::Cone, -14.0, 10.0}, {LandmarkKind::Cone, 10.0, -13.0}, {LandmarkKind::Cone, -12.0, -15.0},
        {LandmarkKind::Post, 1.8, 4.5},    {LandmarkKind::Post, -2.5, 6.0},   {LandmarkKind::Post, 0.0, 16.0},
        {LandmarkKind::Post, -8.0, 12.0},  {LandmarkKind::Post, 9.0, 10.0},   {LandmarkKind::Post, 15.0, 0.0},
        {LandmarkKind::Post, -15.0, 0.0},  {LandmarkKind::Post, 0.0, -12.0},  {LandmarkKind::Post, -10.0, -8.0},
        {LandmarkKind::Post, 13.0, -6.0},
    };
    return landmarks;
}

WorldModel::WorldModel(WorldClock::time_point start) : FNow(start) {}

bool WorldModel::Apply(const PackRec& record, WorldClock::time_point at)
{
    AdvanceTo(at);
    // Only the fields the record's mode names are read: the others hold whatever earlier
    // commands left there.
    switch (record.mode) {
    case ModeMove:
        if (!InRange(record.X, -MaxStickValue, MaxStickValue) || !InRange(record.Y, -MaxStickValue, MaxStickValue))
            return false;
        FTargetSpeed = record.Y * (record.Y >= 0 ? MaxForwardSpeed : MaxReverseSpeed) / MaxStickValue;
        FTurnRate = record.X * MaxTurnRate / MaxStickValue;
        return true;
    case ModeButton:
        if (!InRange(record.data, 1, 3))
            return false;
        FLights.Button = record.data;
        FLights.ButtonAt = FNow;
        return true;
    case ModeColour:
        if (!InRange(record.r, 0, MaxColourValue) || !InRange(record.g, 0, MaxColourValue) ||
            !InRange(record.b, 0, MaxColourValue))
            return false;
        FLights.Colour = qRgb(record.r, record.g, record.b);
        return true;
    default:
        return false;
    }
}

void WorldModel::AdvanceTo(WorldClock::time_point at)
{
    if (at <= FNow)
        return;
    double left = Seconds(at - FNow);
    FNow = at;
    if (FPose.Speed == 0 && FTargetSpeed == 0) {
        // Standing or turning on the spot: nothing meets the fence.
        FPose.Heading = WrapHeading(FPose.Heading + FTurnRate * left);
        return;
    }
    while (left > 0) {
        double step = std::min(left, MaxStepSeconds);
        // A step ends where the speed reaches the target, so each step's speed changes at one
        // rate or not at all.
        const double gap = FTargetSpeed - FPose.Speed;
        if (gap != 0)
            step = std::min(step, std::abs(gap) / Acceleration);
        Step(step);
        left -= step;
        if (FPose.Speed == 0 && FTargetSpeed == 0) {
            FPose.Heading = WrapHeading(FPose.Heading + FTurnRate * left);
            return;
        }
    }
}

void WorldModel::Step(double seconds)
{
    const double gap = FTargetSpeed - FPose.Speed;
    const double change = std::clamp(gap, -Acceleration * seconds, Acceleration * seconds);
    // Hitting the target exactly: the step was cut to end there.
    const double endSpeed = std::abs(gap) <= Acceleration * seconds + 1e-12 ? FTargetSpeed : FPose.Speed + change;
    // The speed changes evenly over the step, so the distance is the mean speed's; on an arc
    // of turn angle a the chord is that distance times sinc(a / 2), along the mean heading.
    const double distance = (FPose.Speed + endSpeed) / 2 * seconds;
    const double turn = FTurnRate * seconds;
    const double chord = distance * Sinc(turn / 2);
    const double along = FPose.Heading + turn / 2;
    const double limit = FenceHalfSide - FenceClearance;
    FPose.X = std::clamp(FPose.X + chord * std::sin(along), -limit, limit);
    FPose.Y = std::clamp(FPose.Y + chord * std::cos(along), -limit, limit);
    FPose.Heading = WrapHeading(FPose.Heading + turn);
    FPose.Speed = endSpeed;
}

} // namespace simcar

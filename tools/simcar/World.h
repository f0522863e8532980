#pragma once
// The simulated car in its small world: where it stands and how it moves under the records it
// is given, on a clock the caller passes in (so tests can drive it step by step).
//
// The car is a robot car with tracks or two driven wheels: the throttle sets the speed it
// makes for, forward and back, and the steering how fast it turns, on the spot too. Speed
// changes at a fixed rate, so a car at full speed whose throttle is released coasts to a
// stop in StopTime. It drives on a square ground fenced at FenceHalfSide from the start, and
// a fence stops it (the wheels turn on; the car stands, or slides along the fence).
#include "link/PackRec.h"

#include <QRgb>
#include <chrono>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

namespace simcar {

using WorldClock = std::chrono::steady_clock;

inline constexpr double MaxForwardSpeed = 2.0; // m/s at throttle 100
inline constexpr double MaxReverseSpeed = 1.0; // m/s at throttle -100
inline constexpr double Acceleration = 4.0;    // m/s², speeding up and slowing down
inline constexpr std::chrono::milliseconds StopTime{500}; // MaxForwardSpeed / Acceleration
inline constexpr double MaxTurnRate = std::numbers::pi / 2; // rad/s at steering ±100: a quarter turn a second
inline constexpr double FenceHalfSide = 20.0;   // m: the ground is 40 m square, the car starts in its middle
inline constexpr double FenceClearance = 0.3;   // m: the car's nose stops this far from the fence
inline constexpr int MaxStickValue = 100;
inline constexpr int MaxColourValue = 255;

// Where the car stands. x runs east, y north; the heading is the compass direction it faces,
// in radians clockwise from north (0 at the start), kept within [0, 2π).
struct Pose {
    double X = 0;
    double Y = 0;
    double Heading = 0;
    double Speed = 0; // m/s along the heading; negative backward
};

enum class LandmarkKind { Cone, Post };

struct Landmark {
    LandmarkKind Kind;
    double X;
    double Y;
};

// The cones and posts on the ground, the same in every run.
const std::vector<Landmark>& Landmarks();

// What a frame shows of the car's state besides the pose.
struct CarLights {
    int Button = 0;                  // the last action button, 1 (A) to 3 (C); 0 before the first
    WorldClock::time_point ButtonAt; // when it was pressed
    std::optional<QRgb> Colour;      // the last colour command; none before the first
};

class WorldModel {
public:
    explicit WorldModel(WorldClock::time_point start);

    // Moves the car on to `at` with the controls it has, then takes the record's command. A
    // record the car cannot use (a mode it does not know, a value out of range) changes no
    // control and gives false. A time before the last one counts as that one.
    bool Apply(const PackRec& record, WorldClock::time_point at);

    // Moves the car on to `at` with the controls it has.
    void AdvanceTo(WorldClock::time_point at);

    const Pose& CarPose() const { return FPose; }
    const CarLights& Lights() const { return FLights; }
    // The speed the throttle asks for (m/s) and the turn rate the steering sets (rad/s).
    double TargetSpeed() const { return FTargetSpeed; }
    double TurnRate() const { return FTurnRate; }

private:
    void Step(double seconds);

    WorldClock::time_point FNow;
    Pose FPose;
    CarLights FLights;
    double FTargetSpeed = 0;
    double FTurnRate = 0;
};

} // namespace simcar

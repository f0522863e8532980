#pragma once
// What a stick computes from a pointer position: the axis mapping, the steering trim, the clamp
// to -100 .. 100 and the reversal, in the precisions the car's records were tuned with (sizes
// and positions in single precision, arithmetic in double, truncation toward zero); where its
// knob goes; and the read-out under it.
#include <QPointF>
#include <QSizeF>
#include <QString>

enum class Stick { Steering, Throttle };

// A stick maps the middle Span of its extent onto -100 .. 100; the margins beyond it give values
// past the limits, which the clamp cuts off. Span + Margin = 1.
struct AxisMapping {
    double Span;   // k
    double Margin; // m
};
inline constexpr AxisMapping StickMapping{0.7, 0.3};
inline constexpr AxisMapping OneFingerSteeringMapping{0.6, 0.4};

inline constexpr int StickLimit = 100;

// Where a stick stands in its mappings' own units: what MapAxis reads there, before the trim, the
// clamp and the reversal (0 at the middle, +-100 at the ends of the span, beyond them in the
// margins; right and down positive, as the pointer's). X is the steering stick's, and in
// one-finger mode the throttle stick's too; Y the throttle stick's. A pointer gives its place
// through the mapping of its position; the game pad gives the place itself, and its knob is put
// where a pointer would give that place (AxisPoint).
struct StickPlace {
    int X = 0;
    int Y = 0;
    bool operator==(const StickPlace&) const = default;
};

// What the setup panel and the mode button say about the sticks, read at every use.
struct StickSetup {
    double Trim = 0;        // the steering trim, the track bar's value (-100 .. 100)
    bool ReverseH = false;  // steering reversed
    bool ReverseV = false;  // throttle reversed
    bool OneFinger = false; // the throttle stick steers too
};

// Toward zero into a 32-bit integer; values beyond the range are cut to it and NaN reads as 0,
// so no pointer position can make the conversion undefined.
int TruncToInt(double value);

// A pointer coordinate along an axis of the given extent, to the unclamped value: 0 at the
// middle, +-100 at Span / 2 from it.
int MapAxis(float position, float extent, AxisMapping mapping);

// The point along an axis of the given extent where the mapping reads a value (the middle for 0):
// MapAxis undone, for the knob of a stick placed by value.
double AxisPoint(int value, float extent, AxisMapping mapping);

// The value at the very edge of an area: what a drag into the margin reaches at most, whatever
// the extent (+-142 for the 0.7 span, +-166 for the 0.6 span).
int MarginEnd(AxisMapping mapping);

// The steering trim (the track bar's value) cut toward zero.
int TrimValue(double trim);

// A steering value: the trim added to the unclamped mapping, then clamped, then negated when
// the steering is reversed.
int FinishSteering(int mapped, double trim, bool reversed);

// A throttle value: the pointer above the middle is forward (the mapping negated), clamped, then
// negated when the throttle is reversed. The throttle has no trim.
int FinishThrottle(int mapped, bool reversed);

// The finished values of the three mappings, from a position in the stick area's coordinates.
int SteeringValue(float x, float width, const StickSetup& setup);
int ThrottleValue(float y, float height, const StickSetup& setup);
int OneFingerSteeringValue(float x, float width, const StickSetup& setup);

// The X that a released steering stick sends: that of a centred stick (the trim cut toward
// zero, clamped, reversed with the steering).
int ReleasedSteeringValue(const StickSetup& setup);

// Where a knob's line goes (its top-left corner) so that the line's middle, and with it the
// disc, lies on a point: computed in double precision, kept in single as the bounds are. The
// knob is not limited to its area.
QPointF KnobPosition(QPointF centre, QSizeF knob);
QPointF CentredKnobPosition(QSizeF area, QSizeF knob);

// The value labels under the sticks: "H:%3d" and "V:%3d".
QString SteeringReadOut(int x);
QString ThrottleReadOut(int y);

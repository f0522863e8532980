#pragma once
// The touch routing's decisions for one touch event, without a window: which stick each finger
// moves (and where, in that area's coordinates) and which sticks no finger holds, so that they
// are released. Only the first finger's press arms a stick; the routing never does.
#include "drive/StickMapping.h"
#include "platform/core/Pointer.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <functional>

struct StickMove {
    Stick Target;
    QPointF Position; // in the area's coordinates
    bool operator==(const StickMove&) const = default;
};

struct TouchRoute {
    QList<StickMove> Moves; // in the order of the touch points
    bool ReleaseSteering = true;
    bool ReleaseThrottle = true; // after the steering release
};

// Whether a control that takes pointer input lies at a point of the window.
using TouchHitTest = std::function<bool(QPointF windowPos)>;

// Half-open: a point on the right or bottom edge belongs to the neighbour.
bool WithinBounds(QPointF p, const QRectF& bounds);

// Touch points and the areas' bounds in window coordinates. A point on nothing that takes
// pointer input is skipped; in one-finger mode a finger on the throttle area holds the steering
// too.
TouchRoute RouteTouches(const TTouches& touches, const QRectF& steering, const QRectF& throttle, bool oneFinger,
                        const TouchHitTest& hitTest);

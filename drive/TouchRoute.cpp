/*
 * Turns one touch event into an ordered list of stick moves and two release flags, leaving the
 * sticks themselves to the caller. Each finger passes the hit test, is matched against both areas
 * and gets area coordinates.
 */
#include "drive/TouchRoute.h"

#include <cmath>

namespace {

// A finger's position relative to an area, from the whole-pixel cut of the window position.
QPointF AreaPoint(double xi, double yi, const QRectF& bounds)
{
    return QPointF(static_cast<float>(xi - bounds.left()), static_cast<float>(yi - bounds.top()));
}

} // namespace

bool WithinBounds(QPointF p, const QRectF& bounds)
{
    return p.x() >= bounds.left() && p.x() < bounds.left() + bounds.width() && p.y() >= bounds.top()
           && p.y() < bounds.top() + bounds.height();
}

TouchRoute RouteTouches(const TTouches& touches, const QRectF& steering, const QRectF& throttle, bool oneFinger,
                        const TouchHitTest& hitTest)
{
    TouchRoute route;
    bool steeringHit = false;
    bool throttleHit = false;
    for (const TTouch& touch : touches) {
        // Touch positions are single precision, as the areas' bounds are.
        const QPointF pos(static_cast<float>(touch.Location.x()), static_cast<float>(touch.Location.y()));
        // The uncut position picks the area, the cut one gives the coordinates: with a left edge
        // at 10.5, a finger at 10.7 is inside yet yields 10 - 10.5 = -0.5.
        const double xi = std::trunc(pos.x());
        const double yi = std::trunc(pos.y());
        if (!hitTest(pos))
            continue;
        if (WithinBounds(pos, steering)) {
            steeringHit = true;
            route.Moves.append({Stick::Steering, AreaPoint(xi, yi, steering)});
        }
        if (WithinBounds(pos, throttle)) {
            if (oneFinger)
                steeringHit = true;
            throttleHit = true;
            route.Moves.append({Stick::Throttle, AreaPoint(xi, yi, throttle)});
        }
    }
    // An empty touch list, or one whose points all fail the hit test, releases both sticks.
    route.ReleaseSteering = !steeringHit;
    route.ReleaseThrottle = !throttleHit;
    return route;
}

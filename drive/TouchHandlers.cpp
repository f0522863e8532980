// Touch routing and the steering mode. Every touch event hands each finger that lies on a stick
// area to that stick's move and releases each stick on which no finger lies. Only the first
// finger's emulated press arms a stick; the routing never does.
#include "platform/widgets/Control.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"

#include <QPushButton>
#include <cmath>

namespace {

// Half-open: a finger on the right or bottom edge belongs to the neighbour.
bool WithinBounds(QPointF p, const QRectF& bounds)
{
    return p.x() >= bounds.left() && p.x() < bounds.left() + bounds.width() && p.y() >= bounds.top()
           && p.y() < bounds.top() + bounds.height();
}

// A finger's position relative to an area, from the whole-pixel cut of the window position.
QPointF AreaPoint(double xi, double yi, const QRectF& bounds)
{
    return QPointF(static_cast<float>(xi - bounds.left()), static_cast<float>(yi - bounds.top()));
}

} // namespace

void TfrmMain::FormTouch(QObject*, const TTouches& Touches, TTouchAction)
{
    if (!FrameSetup->isHidden())
        return;
    bool steeringHit = false;
    bool throttleHit = false;
    for (const TTouch& touch : Touches) {
        // Touch positions are single precision, as the areas' bounds are.
        const QPointF pos(static_cast<float>(touch.Location.x()), static_cast<float>(touch.Location.y()));
        const double xi = std::trunc(pos.x());
        const double yi = std::trunc(pos.y());
        if (!Router()->ObjectAtPoint(pos))
            continue;
        const QRectF steering = BoundsF(LayoutH);
        if (WithinBounds(pos, steering)) {
            steeringHit = true;
            const QPointF p = AreaPoint(xi, yi, steering);
            LayoutHMouseMove(nullptr, 0, float(p.x()), float(p.y()));
        }
        const QRectF throttle = BoundsF(LayoutV);
        if (WithinBounds(pos, throttle)) {
            // In one-finger mode the throttle stick steers as well, so it keeps the steering.
            if (Tag(btnMode) != 0)
                steeringHit = true;
            throttleHit = true;
            const QPointF p = AreaPoint(xi, yi, throttle);
            LayoutVMouseMove(nullptr, 0, float(p.x()), float(p.y()));
        }
    }
    if (!steeringHit)
        LayoutHMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    if (!throttleHit)
        LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
}

void TfrmMain::btnModeClick(QObject*)
{
    // The two-finger height of the camera area, taken once.
    if (SavedCamHeight == 0)
        SavedCamHeight = float(BoundsF(LayoutCam).height());
    SetTag(btnMode, ~Tag(btnMode));
    const double camWidth = BoundsF(LayoutCam).width();
    if (Tag(btnMode) != 0) {
        btnMode->setText(QStringLiteral("One Finger"));
        ImageBackground2->setVisible(true);
        LayoutH->setVisible(false);
        Line3->setVisible(false);
        // The camera view grows into the space of the hidden steering area.
        SetSizeF(LayoutCam, QSizeF(camWidth, static_cast<float>(BoundsF(LayoutH).height() + double(SavedCamHeight))));
    } else {
        btnMode->setText(QStringLiteral("Two Finger"));
        ImageBackground2->setVisible(false);
        LayoutH->setVisible(true);
        Line3->setVisible(true);
        SetSizeF(LayoutCam, QSizeF(camWidth, SavedCamHeight));
    }
}

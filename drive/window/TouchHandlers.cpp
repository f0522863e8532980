// Touch routing and the steering mode. Every touch event hands each finger that lies on a stick
// area to that stick's move and releases each stick on which no finger lies. Only the first
// finger's emulated press arms a stick; the routing never does.
#include "drive/TouchRoute.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"

#include <QPushButton>

void TfrmMain::FormTouch(QObject*, const TTouches& Touches, TTouchAction)
{
    if (!FrameSetup->isHidden())
        return;
    const TouchRoute route = RouteTouches(Touches, BoundsF(LayoutH), BoundsF(LayoutV), Tag(btnMode) != 0,
                                          [this](QPointF pos) { return FRouter->ObjectAtPoint(pos) != nullptr; });
    for (const StickMove& move : route.Moves) {
        const auto x = float(move.Position.x());
        const auto y = float(move.Position.y());
        if (move.Target == Stick::Steering)
            LayoutHMouseMove(nullptr, 0, x, y);
        else
            LayoutVMouseMove(nullptr, 0, x, y);
    }
    // A stick that the game pad holds is no finger's to let go.
    if (route.ReleaseSteering && !Drive.Steering.HeldBy(StickInput::Pad))
        LayoutHMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    if (route.ReleaseThrottle && !Drive.Throttle.HeldBy(StickInput::Pad))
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

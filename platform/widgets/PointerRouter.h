#pragma once
// Routes a window's pointer and touch input the way the car controller needs it:
//  - every press, move and release goes to the topmost visible control that takes pointer input
//    under the pointer, in that control's coordinates, with NO capture: Qt gives the widget under
//    a press an implicit grab, but after a press on a stick area a move outside it must go to
//    whatever lies under the pointer. So routed areas are transparent to Qt's own delivery and
//    the window hit-tests every event itself;
//  - a move over the background (no control that takes pointer input) goes to the window's own
//    move handler, and so does the pointer leaving the window (once); a modal window opening
//    over the window is not the pointer leaving it;
//  - touch events are accepted by the window (so Qt synthesizes no mouse events from them),
//    handed on with every point in window coordinates, and the first finger is then delivered
//    exactly once as a left-button press, moves and release: through the routing above, or to
//    the Qt widget (a button, a check box) under it.
#include "platform/core/Pointer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;
class QMouseEvent;
class QTouchEvent;

struct PointerHandlers {
    std::function<void(TMouseButton button, TShiftState shift, float x, float y)> MouseDown;
    std::function<void(TShiftState shift, float x, float y)> MouseMove;
    std::function<void(TMouseButton button, TShiftState shift, float x, float y)> MouseUp;
};

class PointerRouter : public QObject {
    Q_OBJECT
public:
    explicit PointerRouter(QWidget* window);

    // The control takes pointer input through this router (not through Qt's delivery).
    void Route(QWidget* control, PointerHandlers handlers);

    // The window's own pointer-move event: over the background, and once when the pointer leaves.
    std::function<void(TShiftState shift, float x, float y)> OnFormMouseMove;
    // The mouse's left button is up: after a release has been routed, and before a move made
    // without it is routed. Not for the first finger's emulated input.
    std::function<void()> OnLeftButtonUp;
    // The window's touch event: all current points, in window coordinates.
    std::function<void(const TTouches& touches, TTouchAction action)> OnTouch;

    // The window's hit test: the topmost visible control that takes pointer input at a point
    // of the window's client area, or nullptr for the background.
    QWidget* ObjectAtPoint(QPointF windowPos) const;
    // A control's top-left corner in window coordinates (single-precision bounds summed up).
    QPointF WindowOrigin(const QWidget* control) const;

    // Pointer input in window coordinates, as the window's events deliver it.
    void PointerDown(QPointF windowPos, TMouseButton button, TShiftState shift);
    void PointerMove(QPointF windowPos, TShiftState shift);
    void PointerUp(QPointF windowPos, TMouseButton button, TShiftState shift);
    void PointerLeave();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool HandleMouse(QMouseEvent* event);
    // Runs OnLeftButtonUp; false when it failed (its error is reported).
    bool LeftButtonUp();
    void HandleTouch(QTouchEvent* event);
    void EmulateFirstFinger(QTouchEvent* event);
    void SendEmulatedMouse(int type, QPointF windowPos);
    bool BlockedByModalWindow() const;

    QWidget* FWindow;
    QHash<const QWidget*, PointerHandlers> FRouted;
    // The first finger of the current touch, delivered as the left button.
    qint64 FFirstFinger = -1;
    bool FFirstFingerDown = false;
    QPointer<QWidget> FFirstFingerWidget; // a Qt widget that took the emulated press, if any
};

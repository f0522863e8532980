/*
 * Mouse and touch events caught by an event filter on the window are turned into calls on the
 * handlers registered per control. Each event takes the same path: convert Qt's buttons and keys,
 * hit-test the window's widget tree, look the hit control up in FRouted, and call its handler with
 * the point moved into that control's coordinates. Touch goes to OnTouch first, and then its first
 * finger re-enters the same path or is sent on as mouse events to a Qt widget. Handlers run
 * through RunGuarded, and state kept between events is limited to the first finger's id, whether
 * it is down, and the widget that took its press.
 */
#include "platform/widgets/PointerRouter.h"

#include "platform/widgets/Control.h"
#include "platform/core/ErrorReport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// The result is a bit set, so a left drag with Ctrl held gives ssCtrl | ssLeft. ssTouch is not set
// here; the touch path adds it itself.
TShiftState ShiftOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    TShiftState s = 0;
    if (modifiers & Qt::ShiftModifier)
        s |= ssShift;
    if (modifiers & Qt::AltModifier)
        s |= ssAlt;
    if (modifiers & Qt::ControlModifier)
        s |= ssCtrl;
    if (buttons & Qt::LeftButton)
        s |= ssLeft;
    if (buttons & Qt::RightButton)
        s |= ssRight;
    if (buttons & Qt::MiddleButton)
        s |= ssMiddle;
    return s;
}

TMouseButton ButtonOf(Qt::MouseButton b)
{
    switch (b) {
    case Qt::RightButton:
        return TMouseButton::mbRight;
    case Qt::MiddleButton:
        return TMouseButton::mbMiddle;
    default:
        return TMouseButton::mbLeft;
    }
}

// For a 100 by 50 box, (0, 0) and (99.5, 49.5) are inside while (100, 10) is not.
bool Within(QPointF p, QSizeF size)
{
    // Half-open: the right and bottom edges belong to the neighbour.
    return p.x() >= 0 && p.y() >= 0 && p.x() < size.width() && p.y() < size.height();
}

// Topmost control taking pointer input at p (in parent's logical coordinates), children first.
QWidget* HitTestChildren(const QWidget* parent, QPointF p)
{
    // Qt keeps child widgets in stacking order with the topmost last, hence the walk from the
    // back.
    const QObjectList& children = parent->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* child = qobject_cast<QWidget*>(*it);
        // Skipping a hidden child skips its whole subtree. A child that is a window of its own
        // does not lie in this coordinate system.
        if (!child || child->isHidden() || child->isWindow())
            continue;
        const QRectF b = BoundsF(child);
        const QPointF local = p - b.topLeft();
        // Descendants are tried before the child's own box is checked, so a control is found even
        // where it sticks out of its parent, and inside a container that takes no input itself.
        if (QWidget* hit = HitTestChildren(child, local))
            return hit;
        if (TakesPointer(child) && Within(local, b.size()))
            return child;
    }
    return nullptr;
}

// A finger that is merely resting (Stationary) maps to None, so a handler can tell it from one
// that moved.
TTouchAction ActionOf(QEventPoint::State state)
{
    switch (state) {
    case QEventPoint::Pressed:
        return TTouchAction::Down;
    case QEventPoint::Released:
        return TTouchAction::Up;
    case QEventPoint::Updated:
        return TTouchAction::Move;
    default:
        return TTouchAction::None;
    }
}

} // namespace

PointerRouter::PointerRouter(QWidget* window) : QObject(window), FWindow(window)
{
    // Without tracking, Qt reports moves only while a button is held, and background moves would
    // not arrive.
    window->setMouseTracking(true);
    window->setAttribute(Qt::WA_AcceptTouchEvents);
    window->installEventFilter(this);
}

void PointerRouter::Route(QWidget* control, PointerHandlers handlers)
{
    // Qt now passes the control over and delivers to what lies beneath it, while SetTakesPointer
    // keeps it visible to the hit test here. Routing the same control again replaces its handlers.
    control->setAttribute(Qt::WA_TransparentForMouseEvents);
    SetTakesPointer(control, true);
    FRouted.insert(control, std::move(handlers));
}

QWidget* PointerRouter::ObjectAtPoint(QPointF windowPos) const
{
    return HitTestChildren(FWindow, windowPos);
}

// The window's own position is left out: a control at (10, 20) in a layout at (100, 50) gives
// (110, 70).
QPointF PointerRouter::WindowOrigin(const QWidget* control) const
{
    QPointF origin;
    for (const QWidget* w = control; w && w != FWindow; w = w->parentWidget())
        origin += BoundsF(w).topLeft();
    return origin;
}

void PointerRouter::PointerDown(QPointF windowPos, TMouseButton button, TShiftState shift)
{
    QWidget* target = ObjectAtPoint(windowPos);
    // A null target (the background) is never a key in FRouted, so a press there ends here, as
    // does one on a control that takes input but was not routed.
    const auto it = FRouted.constFind(target);
    if (it == FRouted.cend() || !it->MouseDown)
        return;
    const QPointF local = windowPos - WindowOrigin(target);
    // The handler runs in place from the hash entry, so it must not call Route, which could move
    // that entry.
    RunGuarded([&] { it->MouseDown(button, shift, float(local.x()), float(local.y())); });
}

void PointerRouter::PointerMove(QPointF windowPos, TShiftState shift)
{
    QWidget* target = ObjectAtPoint(windowPos);
    // Only a miss counts as background. Over a control without a MouseMove handler the move is
    // dropped, not passed to OnFormMouseMove.
    if (!target) {
        if (OnFormMouseMove)
            RunGuarded([&] { OnFormMouseMove(shift, float(windowPos.x()), float(windowPos.y())); });
        return;
    }
    const auto it = FRouted.constFind(target);
    if (it == FRouted.cend() || !it->MouseMove)
        return;
    const QPointF local = windowPos - WindowOrigin(target);
    RunGuarded([&] { it->MouseMove(shift, float(local.x()), float(local.y())); });
}

void PointerRouter::PointerUp(QPointF windowPos, TMouseButton button, TShiftState shift)
{
    QWidget* target = ObjectAtPoint(windowPos);
    const auto it = FRouted.constFind(target);
    if (it == FRouted.cend() || !it->MouseUp)
        return;
    const QPointF local = windowPos - WindowOrigin(target);
    RunGuarded([&] { it->MouseUp(button, shift, float(local.x()), float(local.y())); });
}

bool PointerRouter::LeftButtonUp()
{
    bool done = true;
    if (OnLeftButtonUp) {
        // Set back to true only if the callback returns normally; an error leaves it false. With
        // no callback set the result is true, so moves are still routed.
        done = false;
        RunGuarded([&] {
            OnLeftButtonUp();
            done = true;
        });
    }
    return done;
}

bool PointerRouter::BlockedByModalWindow() const
{
    // During the Leave that a modal window's opening causes, Qt does not list that window as
    // the application's modal window yet; it is already visible and modal, though.
    const QWindow* own = FWindow->windowHandle();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [own](const QWindow* w) {
        return w != own && w->isVisible() && w->modality() != Qt::NonModal;
    });
}

void PointerRouter::PointerLeave()
{
    // The leave is reported as a move to (0, 0) with an empty shift state, not at the point where
    // the pointer went out.
    if (OnFormMouseMove)
        RunGuarded([&] { OnFormMouseMove(0, 0.0f, 0.0f); });
}

bool PointerRouter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != FWindow)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return HandleMouse(static_cast<QMouseEvent*>(event));
    case QEvent::Leave:
        // Qt also tells the window that the pointer left when a modal window (the error box)
        // opens over it, from inside that window's opening: the pointer has not moved, and
        // acting on it would send from within the box's own start.
        if (!BlockedByModalWindow())
            PointerLeave();
        return false;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        HandleTouch(static_cast<QTouchEvent*>(event));
        return true;
    default:
        return false;
    }
}

bool PointerRouter::HandleMouse(QMouseEvent* event)
{
    // The event's position is in the window's coordinates here, also for events that a child
    // (a button without mouse tracking) passed up.
    const QPointF pos = event->position();
    const TShiftState shift = ShiftOf(event->buttons(), event->modifiers());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Qt delivers the second press of a double click as MouseButtonDblClick instead of a
        // press, so both count as presses. The pressed button's own bit is always included in the
        // shift state.
        PointerDown(pos, ButtonOf(event->button()), shift | ShiftOf(event->button(), {}));
        break;
    case QEvent::MouseMove:
        // One input, at most one error box: when letting go of a stick failed (the car is off),
        // the move that would fail the same way is not routed too.
        if (!(event->buttons() & Qt::LeftButton) && !LeftButtonUp())
            break;
        PointerMove(pos, shift);
        break;
    default:
        PointerUp(pos, ButtonOf(event->button()), shift);
        // Judged by the buttons still held, not the one released: letting go of the right button
        // while the left is down does not report the left as up.
        if (!(event->buttons() & Qt::LeftButton))
            LeftButtonUp();
        break;
    }
    event->accept();
    return true;
}

void PointerRouter::HandleTouch(QTouchEvent* event)
{
    event->accept();
    TTouches touches;
    touches.reserve(event->pointCount());
    for (const QEventPoint& point : event->points())
        touches.append(TTouch{point.id(), point.position(), ActionOf(point.state())});
    // This is the action of the event as a whole, and it can differ from a point's own: a second
    // finger landing arrives as an update, so the action is Move while that point says Down.
    TTouchAction action = TTouchAction::Move;
    if (event->type() == QEvent::TouchBegin)
        action = TTouchAction::Down;
    else if (event->type() == QEvent::TouchEnd)
        action = TTouchAction::Up;
    else if (event->type() == QEvent::TouchCancel)
        action = TTouchAction::Cancel;
    if (OnTouch)
        RunGuarded([&] { OnTouch(touches, action); });
    EmulateFirstFinger(event);
}

void PointerRouter::EmulateFirstFinger(QTouchEvent* event)
{
    if (event->type() == QEvent::TouchBegin && !event->points().isEmpty()) {
        const QEventPoint& first = event->points().first();
        // The finger is chosen once per touch. If it lifts while others stay down, none of them
        // takes over, and pointer input resumes with the next TouchBegin.
        FFirstFinger = first.id();
        FFirstFingerDown = true;
        const QPointF pos = first.position();
        QWidget* hit = ObjectAtPoint(pos);
        FFirstFingerWidget = nullptr;
        if (hit && !FRouted.contains(hit)) {
            // A Qt control (a button, the check box, the setup panel's controls) takes the
            // press as it would take the mouse's.
            FFirstFingerWidget = FWindow->childAt(pos.toPoint());
            SendEmulatedMouse(QEvent::MouseButtonPress, pos);
            return;
        }
        PointerDown(pos, TMouseButton::mbLeft, ssLeft | ssTouch);
        return;
    }
    if (!FFirstFingerDown)
        return;
    const QEventPoint* first = nullptr;
    for (const QEventPoint& point : event->points())
        if (point.id() == FFirstFinger)
            first = &point;
    const bool ended = event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel;
    // An update that does not list the finger says nothing about it. An end or cancel still has to
    // release it, even without a point, and then the position is (0, 0).
    if (!first && !ended)
        return;
    const QPointF pos = first ? first->position() : QPointF();
    // The order matters: when first is null, ended is true and the pointer is not read.
    const bool released = ended || first->state() == QEventPoint::Released;
    if (FFirstFingerWidget) {
        SendEmulatedMouse(released ? QEvent::MouseButtonRelease : QEvent::MouseMove, pos);
    } else if (released) {
        // The shift state lacks ssLeft, as in a mouse release, where the button is already up.
        PointerUp(pos, TMouseButton::mbLeft, ssTouch);
    } else if (first->state() != QEventPoint::Stationary) {
        PointerMove(pos, ssLeft | ssTouch);
    }
    if (released) {
        FFirstFingerDown = false;
        FFirstFingerWidget = nullptr;
    }
}

void PointerRouter::SendEmulatedMouse(int type, QPointF windowPos)
{
    QWidget* target = FFirstFingerWidget;
    // Empty when childAt found no widget at the press or when the widget has since been deleted.
    if (!target)
        return;
    const auto eventType = static_cast<QEvent::Type>(type);
    // As with a real mouse, the button counts as held during press and moves but no longer in the
    // release.
    const Qt::MouseButtons buttons = eventType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const QPointF local = target->mapFrom(FWindow, windowPos);
    QMouseEvent mouse(eventType, local, FWindow->mapToGlobal(windowPos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &mouse);
}

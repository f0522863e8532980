/*
 * Paints a vertical hue gradient and turns mouse and touch input into a hue from 0 at the top to 1
 * at the bottom. Both kinds of input run through PointerDown, PointerMove and PointerUp, which
 * share FPressed; the hue follows the pointer only while that is set. SetHue limits and stores the
 * value. Callbacks run inside RunGuarded, and the move callback comes before the hue changes.
 */
#include "platform/widgets/HueStrip.h"

#include "platform/widgets/Control.h"
#include "platform/core/ErrorReport.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTouchEvent>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double Saturation = 1.0;
constexpr double Lightness = 0.5;
constexpr int GradientStops = 6; // red, yellow, green, cyan, blue, magenta, red

// One channel of the standard HSL-to-RGB conversion: t is the hue shifted for the channel.
double HueToChannel(double p, double q, double t)
{
    // One wrap is enough: for hues from 0 to 1 the shifted value stays between -1/3 and 4/3.
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.0 / 6)
        return p + (q - p) * 6 * t;
    if (t < 1.0 / 2)
        return q;
    if (t < 2.0 / 3)
        return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

quint32 ToByte(double channel)
{
    return quint32(std::clamp(std::lround(channel * 255), 0L, 255L));
}

TMouseButton StripButtonOf(Qt::MouseButton button)
{
    if (button == Qt::RightButton)
        return TMouseButton::mbRight;
    if (button == Qt::MiddleButton)
        return TMouseButton::mbMiddle;
    return TMouseButton::mbLeft;
}

TShiftState ShiftOf(const QMouseEvent* event)
{
    static constexpr std::pair<Qt::MouseButton, TShiftFlag> Buttons[] = {
        {Qt::LeftButton, ssLeft}, {Qt::RightButton, ssRight}, {Qt::MiddleButton, ssMiddle}};
    static constexpr std::pair<Qt::KeyboardModifier, TShiftFlag> Keys[] = {
        {Qt::ShiftModifier, ssShift}, {Qt::AltModifier, ssAlt}, {Qt::ControlModifier, ssCtrl}};
    // Qt's buttons() tells what is held after the event, so a release no longer carries the flag
    // of the button that was let go.
    TShiftState shift = 0;
    for (const auto& [button, flag] : Buttons)
        if (event->buttons() & button)
            shift |= flag;
    for (const auto& [key, flag] : Keys)
        if (event->modifiers() & key)
            shift |= flag;
    return shift;
}

} // namespace

THueStrip::THueStrip(QWidget* parent) : QWidget(parent)
{
    // Moves are reported whether or not a button is down.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
}

void THueStrip::SetHue(double hue)
{
    // NaN needs its own case: clamp would pass it through, and as NaN never equals itself, the
    // check below would not stop it.
    hue = std::isnan(hue) ? 0.0 : std::clamp(hue, 0.0, 1.0);
    if (hue == FHue)
        return;
    FHue = hue;
    update();
}

quint32 THueStrip::Color() const
{
    return ColorOfHue(FHue);
}

quint32 THueStrip::ColorOfHue(double hue)
{
    // With these constants q is 1 and p is 0. A hue of 0.1 gives red 1, green 0.1 * 6 = 0.6 and
    // blue 0, so the result is 0xFFFF9900.
    const double q = Lightness < 0.5 ? Lightness * (1 + Saturation) : Lightness + Saturation - Lightness * Saturation;
    const double p = 2 * Lightness - q;
    const quint32 r = ToByte(HueToChannel(p, q, hue + 1.0 / 3));
    const quint32 g = ToByte(HueToChannel(p, q, hue));
    const quint32 b = ToByte(HueToChannel(p, q, hue - 1.0 / 3));
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Not limited here: in a strip 200 high, y 50 gives 0.25 and y -10 gives -0.05, which SetHue
// raises to 0.
double THueStrip::HueAt(QPointF pos) const
{
    return pos.y() / BoundsF(this).height();
}

// A press only arms the strip. The hue changes with the next move, or at the release, which passes
// through PointerMove as well.
void THueStrip::PointerDown(TMouseButton button)
{
    if (button == TMouseButton::mbLeft)
        FPressed = true;
}

void THueStrip::PointerMove(QPointF pos, TShiftState shift)
{
    if (OnMouseMove)
        RunGuarded([&] { OnMouseMove(this, shift, float(pos.x()), float(pos.y())); });
    if (FPressed)
        SetHue(HueAt(pos));
}

void THueStrip::PointerUp(QPointF pos, TMouseButton button, TShiftState shift)
{
    // The release is reported as a last move first, which still sees the previous hue.
    PointerMove(pos, shift);
    // Cleared only after the last move, or a click without any movement would not set the hue.
    if (button == TMouseButton::mbLeft)
        FPressed = false;
    if (OnMouseUp)
        RunGuarded([&] { OnMouseUp(this, button, shift, float(pos.x()), float(pos.y())); });
}

void THueStrip::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    PointerDown(StripButtonOf(event->button()));
}

void THueStrip::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    PointerMove(event->position(), ShiftOf(event));
}

void THueStrip::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    PointerUp(event->position(), StripButtonOf(event->button()), ShiftOf(event));
}

bool THueStrip::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Accepted, so Qt synthesizes no mouse events: the finger is handled here as the left
        // button, once.
        event->accept();
        HandleTouch(static_cast<QTouchEvent*>(event));
        return true;
    default:
        return QWidget::event(event);
    }
}

void THueStrip::HandleTouch(QTouchEvent* event)
{
    const QList<QEventPoint>& points = event->points();
    if (event->type() == QEvent::TouchBegin) {
        if (points.isEmpty())
            return;
        FTouchId = points.first().id();
        // The start is kept to measure the finger's travel at the end; the last place stands in
        // when a later event does not list the finger.
        FTouchStart = FTouchLast = points.first().position();
        FTouchClock.start();
        PointerDown(TMouseButton::mbLeft);
        return;
    }
    if (FTouchId < 0)
        return;
    // Only the finger that landed first works the strip; others are ignored.
    const auto finger =
        std::find_if(points.cbegin(), points.cend(), [this](const QEventPoint& p) { return p.id() == FTouchId; });
    if (finger != points.cend())
        FTouchLast = finger->position();
    const bool cancelled = event->type() == QEvent::TouchCancel;
    // The finger can lift while others stay down; the event is then no TouchEnd, and only the
    // point's own state tells.
    const bool lifted = event->type() == QEvent::TouchEnd || cancelled
                        || (finger != points.cend() && finger->state() == QEventPoint::Released);
    if (!lifted) {
        // A finger that rests while another one moves is reported as stationary and causes no move
        // here.
        if (finger != points.cend() && finger->state() == QEventPoint::Updated)
            PointerMove(FTouchLast, ssLeft | ssTouch);
        return;
    }
    // Forgotten before the callbacks run, so that a touch event arriving during one of them finds
    // no finger to follow.
    FTouchId = -1;
    PointerUp(FTouchLast, TMouseButton::mbLeft, ssTouch);
    const QStyleHints* hints = QGuiApplication::styleHints();
    // A tap is short in both distance and time. With a drag distance of 10, a travel of (3, 4)
    // counts as 7 and passes, while (6, 5) counts as 11 and does not.
    const bool tap = !cancelled && (FTouchLast - FTouchStart).manhattanLength() < hints->startDragDistance()
                     && FTouchClock.elapsed() < hints->mousePressAndHoldInterval();
    if (tap && OnTap)
        RunGuarded([&] { OnTap(this, FTouchLast); });
}

void THueStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    // Seven stops, both ends included. Between neighbours a single channel changes, and linearly,
    // so the gradient's blending matches ColorOfHue between the stops too.
    for (int i = 0; i <= GradientStops; ++i) {
        const double hue = double(i) / GradientStops;
        g.setColorAt(hue, QColor::fromRgba(ColorOfHue(hue)));
    }
    p.fillRect(rect(), g);
    // The current hue as a thin marker across the strip.
    const double y = FHue * (height() - 1);
    // Scaling by height - 1 keeps the marker inside the widget at hue 1: y is 199 in a strip 200
    // high.
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(QPointF(0, y), QPointF(width(), y));
}

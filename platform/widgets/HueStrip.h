#pragma once
// A vertical hue strip colour selector: hue = pointer height / strip height, limited to 0..1
// (0 at the top edge, 1 at the bottom edge, both red).
//
// Order of reports, which the colour handlers rely on: every pointer move over the strip, or
// anywhere while it is pressed (Qt's implicit grab keeps the pointer with the strip), is reported
// through OnMouseMove BEFORE the hue follows it, and the hue follows only while the left button
// is down. A release reports one more move (still with the previous hue), then takes the hue of
// the release point, then reports OnMouseUp. A press alone leaves the hue alone. A touch on the
// strip works like the left button, and a touch that lifts close to where it landed is also
// reported as a tap (OnTap), after its release.
#include "platform/core/Pointer.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QWidget>
#include <functional>

class QTouchEvent;

class THueStrip : public QWidget {
    Q_OBJECT
public:
    explicit THueStrip(QWidget* parent);

    double Hue() const { return FHue; }
    void SetHue(double hue); // limited to 0..1
    // The fully saturated colour of the hue at half lightness, as 0xAARRGGBB (alpha 255).
    quint32 Color() const;
    static quint32 ColorOfHue(double hue);

    std::function<void(QObject* sender, QPointF point)> OnTap;
    std::function<void(QObject* sender, TShiftState shift, float x, float y)> OnMouseMove;
    std::function<void(QObject* sender, TMouseButton button, TShiftState shift, float x, float y)> OnMouseUp;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double HueAt(QPointF pos) const;
    void PointerDown(TMouseButton button);
    void PointerMove(QPointF pos, TShiftState shift);
    void PointerUp(QPointF pos, TMouseButton button, TShiftState shift);
    void HandleTouch(QTouchEvent* event);

    double FHue = 0.0;
    bool FPressed = false; // the left button (or a finger) went down on the strip
    // The finger that works the strip, while one is down.
    qint64 FTouchId = -1;
    QPointF FTouchStart;
    QPointF FTouchLast;
    QElapsedTimer FTouchClock;
};

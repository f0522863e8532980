#pragma once
// Small helpers that give Qt widgets the few control properties the window relies on:
// a whole-number Tag, a place and size kept in single-precision logical pixels (Qt's own
// geometry is whole pixels), and whether the control takes pointer input.
#include <QRectF>
#include <QWidget>

inline qint64 Tag(const QObject* control)
{
    return control ? control->property("Tag").toLongLong() : 0;
}

inline void SetTag(QObject* control, qint64 tag)
{
    control->setProperty("Tag", tag);
}

// The control's bounds relative to its parent, as floats. Falls back to Qt's geometry.
QRectF BoundsF(const QWidget* control);

// Sets the float bounds and moves the widget to the nearest whole-pixel geometry. Shapes that
// draw beyond their box (TLine with an overhang) adjust their own widget geometry.
void SetBoundsF(QWidget* control, const QRectF& bounds);
void SetPositionF(QWidget* control, QPointF topLeft);
void SetSizeF(QWidget* control, QSizeF size);

// How far a shape's widget reaches beyond its logical box on every side.
double Overhang(const QWidget* control);
void SetOverhang(QWidget* control, double overhang);

// Whether the hit test may find this control. Widgets that are transparent for Qt's mouse
// delivery take none, unless they are routed stick areas (see PointerRouter).
bool TakesPointer(const QWidget* control);
void SetTakesPointer(QWidget* control, bool takes);

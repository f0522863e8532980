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

// Places a control at its designed bounds; returns it, so creation and placing read as one.
template <class T>
T* Place(T* control, double x, double y, double w, double h)
{
    SetBoundsF(control, QRectF(x, y, w, h));
    return control;
}

// An area whose children may stand anywhere in its parent, beyond the area's own edges: Qt
// clips a child widget to its parent's widget, so the area's widget spans its parent's whole
// client area, while its bounds (and so its place, size and hit test) stay as set.
void SetChildrenUnclipped(QWidget* area);

// How far a shape's widget reaches beyond its logical box on every side.
double Overhang(const QWidget* control);
void SetOverhang(QWidget* control, double overhang);

// Sizes are logical pixels: a font of size 10 is 10 pixels high, not 10 points.
void SetFontPixelSize(QWidget* control, int pixels);

// The colour of a label's or a check box's text. The box and mark of a check box keep the
// platform's look (Qt draws the mark in the Text colour, which stays as it is).
void SetTextColor(QWidget* control, const QColor& color);

// Whether the hit test may find this control. Widgets that are transparent for Qt's mouse
// delivery take none, unless they are routed stick areas (see PointerRouter).
bool TakesPointer(const QWidget* control);
void SetTakesPointer(QWidget* control, bool takes);

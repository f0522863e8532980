#include "platform/widgets/Control.h"

#include <QVariant>
#include <cmath>

namespace {
constexpr char BoundsProperty[] = "drovikBoundsF";
constexpr char TakesPointerProperty[] = "drovikTakesPointer";
constexpr char OverhangProperty[] = "drovikOverhang";

int RoundToPixel(double v)
{
    return static_cast<int>(std::lround(v));
}
} // namespace

QRectF BoundsF(const QWidget* control)
{
    const QVariant stored = control->property(BoundsProperty);
    if (stored.isValid())
        return stored.toRectF();
    return QRectF(control->geometry());
}

void SetBoundsF(QWidget* control, const QRectF& bounds)
{
    const QRectF stored(static_cast<float>(bounds.x()), static_cast<float>(bounds.y()),
                        static_cast<float>(bounds.width()), static_cast<float>(bounds.height()));
    control->setProperty(BoundsProperty, stored);
    // A shape may draw beyond its box (a knob's disc around its stroke): its widget is larger
    // by that overhang on every side, and its children are offset by it.
    const double overhang = Overhang(control);
    const double parentOverhang = control->parentWidget() ? Overhang(control->parentWidget()) : 0.0;
    const QRect pixels(QPoint(RoundToPixel(stored.x() - overhang + parentOverhang),
                              RoundToPixel(stored.y() - overhang + parentOverhang)),
                       QSize(RoundToPixel(stored.width() + 2 * overhang), RoundToPixel(stored.height() + 2 * overhang)));
    if (control->geometry() != pixels)
        control->setGeometry(pixels);
}

void SetPositionF(QWidget* control, QPointF topLeft)
{
    const QRectF b = BoundsF(control);
    SetBoundsF(control, QRectF(topLeft, b.size()));
}

void SetSizeF(QWidget* control, QSizeF size)
{
    const QRectF b = BoundsF(control);
    SetBoundsF(control, QRectF(b.topLeft(), size));
}

double Overhang(const QWidget* control)
{
    return control->property(OverhangProperty).toDouble();
}

void SetOverhang(QWidget* control, double overhang)
{
    const QRectF bounds = BoundsF(control);
    control->setProperty(OverhangProperty, overhang);
    SetBoundsF(control, bounds);
}

bool TakesPointer(const QWidget* control)
{
    const QVariant v = control->property(TakesPointerProperty);
    if (v.isValid())
        return v.toBool();
    return !control->testAttribute(Qt::WA_TransparentForMouseEvents);
}

void SetTakesPointer(QWidget* control, bool takes)
{
    control->setProperty(TakesPointerProperty, takes);
}

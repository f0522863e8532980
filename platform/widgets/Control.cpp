/*
 * Keeps a widget's fractional bounds, overhang and flags in dynamic properties, so a plain QWidget
 * can carry them without a subclass. Changes of position, size, overhang and clipping end in
 * SetBoundsF, which stores the bounds and derives the whole-pixel geometry from them and the
 * parent's ContentOrigin. For an unclipped area SpanParent takes over: the widget gets its
 * parent's rectangle, and the children are placed again.
 */
#include "platform/widgets/Control.h"

#include <QEvent>
#include <QVariant>
#include <cmath>

namespace {
constexpr char BoundsProperty[] = "drovikBoundsF";
constexpr char TakesPointerProperty[] = "drovikTakesPointer";
constexpr char OverhangProperty[] = "drovikOverhang";
constexpr char UnclippedProperty[] = "drovikUnclipped";

int RoundToPixel(double v)
{
    return static_cast<int>(std::lround(v));
}

bool Unclipped(const QWidget* control)
{
    return control->property(UnclippedProperty).toBool();
}

// Where the control's logical origin lies in its own widget's coordinates.
QPointF ContentOrigin(const QWidget* control)
{
    if (Unclipped(control)) {
        // The widget spans the parent's widget from its corner.
        const QWidget* parent = control->parentWidget();
        // Such a widget shares its parent's coordinates, so the area's own place becomes an offset
        // for its children: with the area at (100, 50) and a parent origin of 0, a child at (-20,
        // 10) lands at (80, 60).
        return BoundsF(control).topLeft() + (parent ? ContentOrigin(parent) : QPointF());
    }
    const double overhang = Overhang(control);
    return QPointF(overhang, overhang);
}

// An unclipped area's widget covers its parent; its children follow its (logical) place.
void SpanParent(QWidget* area)
{
    if (const QWidget* parent = area->parentWidget(); parent && area->geometry() != parent->rect())
        area->setGeometry(parent->rect());
    // Their offset includes the area's place, so children with stored bounds are placed again;
    // others keep Qt's geometry. A nested unclipped area comes back here through SetBoundsF.
    for (QObject* child : area->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->property(BoundsProperty).isValid())
            SetBoundsF(w, BoundsF(w));
}

// Keeps an unclipped area spanning its parent when the parent changes size.
class ParentSpan : public QObject {
public:
    explicit ParentSpan(QWidget* area) : QObject(area), FArea(area)
    {
        if (area->parentWidget())
            area->parentWidget()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            SpanParent(FArea);
        return false;
    }

private:
    QWidget* FArea;
};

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
    // Narrowed before storing, so that BoundsF later returns the same values the pixels are
    // computed from.
    const QRectF stored(static_cast<float>(bounds.x()), static_cast<float>(bounds.y()),
                        static_cast<float>(bounds.width()), static_cast<float>(bounds.height()));
    control->setProperty(BoundsProperty, stored);
    if (Unclipped(control)) {
        SpanParent(control);
        return;
    }
    // A shape may draw beyond its box (a knob's disc around its stroke): its widget is larger
    // by that overhang on every side, and its children are offset by it.
    const double overhang = Overhang(control);
    const QPointF parentOrigin = control->parentWidget() ? ContentOrigin(control->parentWidget()) : QPointF();
    // Place and size are rounded separately: x 10.4 and width 20.3, with an overhang of 3 and a
    // parent origin of 0, give a widget at 7 that is 26 wide.
    const QRect pixels(QPoint(RoundToPixel(stored.x() - overhang + parentOrigin.x()),
                              RoundToPixel(stored.y() - overhang + parentOrigin.y())),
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

void SetChildrenUnclipped(QWidget* area)
{
    // Read first and stored below, because the widget's geometry is about to become the parent's
    // rectangle, which BoundsF would then return for an area never placed before.
    const QRectF bounds = BoundsF(area);
    area->setProperty(UnclippedProperty, true);
    // Owned by the area. It watches the parent the area has now, so the area needs its parent
    // before this call.
    new ParentSpan(area);
    SetBoundsF(area, bounds);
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
    // An explicit SetTakesPointer wins over the attribute, so a widget transparent to Qt's mouse
    // can still be found.
    const QVariant v = control->property(TakesPointerProperty);
    if (v.isValid())
        return v.toBool();
    return !control->testAttribute(Qt::WA_TransparentForMouseEvents);
}

void SetTakesPointer(QWidget* control, bool takes)
{
    control->setProperty(TakesPointerProperty, takes);
}

void SetFontPixelSize(QWidget* control, int pixels)
{
    QFont font = control->font();
    font.setPixelSize(pixels);
    control->setFont(font);
}

void SetTextColor(QWidget* control, const QColor& color)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, color);
    control->setPalette(palette);
}

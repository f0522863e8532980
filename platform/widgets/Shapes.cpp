#include "platform/widgets/Shapes.h"

#include "platform/core/ErrorReport.h"
#include "platform/widgets/Control.h"

#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace {
void NoPointerInput(QWidget* w)
{
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The logical box of a shape in its own widget's coordinates.
QRectF LocalBox(const QWidget* w)
{
    const double o = Overhang(w);
    const QRectF b = BoundsF(w);
    return QRectF(o, o, b.width(), b.height());
}
} // namespace

TLayout::TLayout(QWidget* parent) : QWidget(parent)
{
    NoPointerInput(this);
}

TImage::TImage(QWidget* parent, WrapMode mode) : QWidget(parent), FMode(mode)
{
    NoPointerInput(this);
}

void TImage::SetBitmap(QImage bitmap)
{
    // Only what the old and the new picture cover changes: a camera frame of the same size as
    // the last repaints its own pixels, not the backdrop around them.
    FDirtyArea |= PictureArea();
    FBitmap = std::move(bitmap);
    FDirtyArea |= PictureArea();
    // A stretched picture without transparency covers every pixel of the control: Qt then leaves
    // out what lies below it (the window's background fill under the backdrop on every frame).
    if (FMode == WrapMode::Stretch)
        setAttribute(Qt::WA_OpaquePaintEvent, !FBitmap.isNull() && !FBitmap.hasAlphaChannel());
    if (FUpdating == 0)
        RepaintDirty();
}

void TImage::BeginUpdate()
{
    ++FUpdating;
}

void TImage::EndUpdate()
{
    if (FUpdating > 0 && --FUpdating == 0)
        RepaintDirty();
}

void TImage::RepaintDirty()
{
    if (!FDirtyArea.isEmpty())
        update(FDirtyArea);
    FDirtyArea = QRect();
}

QRectF TImage::FitTarget(bool* asItIs) const
{
    const QRectF box = rect();
    const QSizeF own = FBitmap.deviceIndependentSize();
    const QSizeF fitted = own.scaled(box.size(), Qt::KeepAspectRatio);
    // A picture made for this box (at the screen's pixel ratio) differs from the fitted size only
    // by its rounding: it is copied centred at whole device pixels instead of being resampled on
    // every repaint.
    const qreal ratio = devicePixelRatioF();
    *asItIs = qFuzzyCompare(FBitmap.devicePixelRatio(), ratio) && std::abs(own.width() - fitted.width()) < 1 &&
              std::abs(own.height() - fitted.height()) < 1;
    if (*asItIs) {
        const auto centred = [ratio](double room, int pixels) { return std::round((room * ratio - pixels) / 2) / ratio; };
        return QRectF(QPointF(box.x() + centred(box.width(), FBitmap.width()),
                              box.y() + centred(box.height(), FBitmap.height())),
                      own);
    }
    // Whole-pixel places let the picture be copied rather than transformed.
    return QRectF(std::round(box.x() + (box.width() - fitted.width()) / 2),
                  std::round(box.y() + (box.height() - fitted.height()) / 2), fitted.width(), fitted.height());
}

QRect TImage::PictureArea() const
{
    if (FBitmap.isNull())
        return QRect();
    if (FMode == WrapMode::Stretch)
        return rect();
    bool asItIs = false;
    return FitTarget(&asItIs).toAlignedRect();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (FBitmap.isNull() || FBitmap.width() == 0 || FBitmap.height() == 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (FMode == WrapMode::Stretch) {
        // A backdrop is repainted under every camera frame: scale it once per size, then copy.
        const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
        if (FScaled.size() != pixels || FScaledFrom != FBitmap.cacheKey()) {
            FScaled = FBitmap.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            FScaled.setDevicePixelRatio(devicePixelRatioF());
            FScaledFrom = FBitmap.cacheKey();
        }
        p.drawImage(QPointF(0, 0), FScaled);
        return;
    }
    bool asItIs = false;
    const QRectF target = FitTarget(&asItIs);
    if (asItIs)
        p.drawImage(target.topLeft(), FBitmap);
    else
        p.drawImage(target, FBitmap);
}

void TImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (OnResize)
        RunGuarded([this] { OnResize(this); });
}

TLine::TLine(QWidget* parent, double overhang) : QWidget(parent)
{
    NoPointerInput(this);
    SetOverhang(this, overhang);
}

void TLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = LocalBox(this);
    p.translate(box.center());
    p.rotate(RotationAngle);
    p.translate(-box.center());
    p.setPen(QPen(StrokeColor, StrokeThickness, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(box.topLeft(), box.bottomRight());
}

TCircle::TCircle(QWidget* parent) : QWidget(parent)
{
    NoPointerInput(this);
}

void TCircle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = LocalBox(this);
    QRadialGradient gradient(box.center(), box.width() / 2);
    gradient.setColorAt(0, Qt::black);
    gradient.setColorAt(1, Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(box);

    // A knob is a stroke with this disc centred on it; Qt paints children above their parent,
    // so the disc draws its parent's stroke again on top, keeping the knob's bar visible.
    if (const auto* line = qobject_cast<const TLine*>(parentWidget())) {
        const QRectF parentBox = BoundsF(line);
        const QPointF origin = box.topLeft() - BoundsF(this).topLeft(); // parent's logical origin here
        p.setPen(QPen(line->StrokeColor, line->StrokeThickness, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(origin, origin + QPointF(parentBox.width(), parentBox.height()));
    }
}

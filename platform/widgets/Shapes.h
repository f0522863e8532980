#pragma once
// The plain visual controls of the window: bare layouts, images, lines and circles. None of
// them takes pointer input unless told to (stick areas are routed layouts).
#include <QImage>
#include <QWidget>
#include <functional>

// A bare container (an area of the window).
class TLayout : public QWidget {
    Q_OBJECT
public:
    explicit TLayout(QWidget* parent);
};

// Shows a picture. Stretch fills the box; Fit keeps the picture's proportions, centred. A Fit
// picture made for the box (its device-independent size the fitted one, to a pixel) is copied
// as it is, never rescaled.
class TImage : public QWidget {
    Q_OBJECT
public:
    enum class WrapMode { Stretch, Fit };
    explicit TImage(QWidget* parent, WrapMode mode = WrapMode::Fit);

    const QImage& Bitmap() const { return FBitmap; }
    void SetBitmap(QImage bitmap);
    WrapMode Mode() const { return FMode; }

    // Begin/end update: no repaint until the outermost bracket closes.
    void BeginUpdate();
    void EndUpdate();

    // Runs after the control's size has changed (while it is shown, or when it is next shown).
    std::function<void(QObject* Sender)> OnResize;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where a Fit picture is drawn, in the control's coordinates; asItIs when it is copied
    // without resampling.
    QRectF FitTarget(bool* asItIs) const;
    // The pixels the picture covers (empty without one).
    QRect PictureArea() const;
    void RepaintDirty();

    QImage FBitmap;
    WrapMode FMode;
    QImage FScaled;          // Stretch: the bitmap scaled to the widget's pixels
    qint64 FScaledFrom = 0;  // the bitmap FScaled was made from
    int FUpdating = 0;
    QRect FDirtyArea;        // to repaint when the outermost update bracket closes
};

// A line from the top-left to the bottom-right corner of its box, turned by RotationAngle
// degrees about the box's centre. Its widget overhangs the box so the stroke (and any
// children placed around it, like a knob's disc) are not clipped.
class TLine : public QWidget {
    Q_OBJECT
public:
    TLine(QWidget* parent, double overhang);

    QColor StrokeColor = Qt::white;
    double StrokeThickness = 2.0;
    double RotationAngle = 0.0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A circle filling its box with a radial gradient, black at the centre to white at the rim.
class TCircle : public QWidget {
    Q_OBJECT
public:
    explicit TCircle(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

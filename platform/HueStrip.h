#pragma once
// A vertical hue strip colour selector: hue = pointer height / strip height, limited to 0..1.
#include "platform/Pointer.h"

#include <QColor>
#include <QPointF>
#include <QWidget>
#include <functional>

class THueStrip : public QWidget {
    Q_OBJECT
public:
    explicit THueStrip(QWidget* parent);

    double Hue() const { return FHue; }
    void SetHue(double hue);
    // The fully saturated colour of the hue at half lightness, as 0xAARRGGBB (alpha 255).
    quint32 Color() const;

    std::function<void(QObject* sender, QPointF point)> OnTap;
    std::function<void(QObject* sender, TShiftState shift, float x, float y)> OnMouseMove;
    std::function<void(QObject* sender, TMouseButton button, TShiftState shift, float x, float y)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double FHue = 0.0;
};

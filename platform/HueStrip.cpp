/*
 * Paints the hue circle as a vertical gradient over the whole widget.
 */
#include "platform/HueStrip.h"

#include <QPainter>

// Stub until the colour selector is built.
THueStrip::THueStrip(QWidget* parent) : QWidget(parent) {}
void THueStrip::SetHue(double hue) { FHue = hue; }
quint32 THueStrip::Color() const { return 0xFFFF0000u; }
void THueStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    // Seven stops lie 60 degrees apart; the last wraps to 0, so both ends are red.
    for (int i = 0; i <= 6; ++i)
        g.setColorAt(i / 6.0, QColor::fromHslF(i / 6.0 >= 1.0 ? 0.0 : i / 6.0, 1.0, 0.5));
    p.fillRect(rect(), g);
}

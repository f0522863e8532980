// Draws the main window's backdrops as 950 x 580 PNGs: a dark textured ground with a fine grid
// and orange trim along the edges, a tall light-grey pad on the left (under the throttle stick)
// and, on backdrop 1 only, a wide light pad at the lower right (under the steering stick).
// The texture comes from a fixed-seed generator, so every run draws the same pictures.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <cstdio>

namespace {

constexpr int Width = 950;
constexpr int Height = 580;
// The window is 1024 x 600; the pads sit under the stick areas once stretched.
constexpr double Sx = Width / 1024.0;
constexpr double Sy = Height / 600.0;

QRectF Scaled(double x, double y, double w, double h)
{
    return QRectF(x * Sx, y * Sy, w * Sx, h * Sy);
}

void DrawPad(QPainter& p, const QRectF& box, const QColor& fill)
{
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, fill.lighter(115));
    g.setColorAt(1, fill.darker(115));
    p.setPen(QPen(QColor(255, 140, 0, 180), 2));
    p.setBrush(g);
    p.drawRoundedRect(box, box.width() < box.height() ? box.width() / 2 : box.height() / 2,
                      box.width() < box.height() ? box.width() / 2 : box.height() / 2);
}

QImage Draw(bool withSteeringPad)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(QColor(28, 30, 34));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Texture: faint speckles from a fixed seed.
    QRandomGenerator rng(20261216);
    for (int i = 0; i < 9000; ++i) {
        const int shade = 30 + int(rng.bounded(22));
        p.setPen(QColor(shade, shade + 2, shade + 6));
        p.drawPoint(int(rng.bounded(Width)), int(rng.bounded(Height)));
    }
    // Fine grid.
    p.setPen(QPen(QColor(60, 64, 72), 1));
    for (int x = 0; x < Width; x += 19)
        p.drawLine(x, 0, x, Height);
    for (int y = 0; y < Height; y += 19)
        p.drawLine(0, y, Width, y);
    // Orange trim along the edges.
    p.setPen(QPen(QColor(255, 140, 0), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(6, 6, Width - 12, Height - 12));
    p.setPen(QPen(QColor(255, 140, 0, 120), 1.5));
    p.drawRect(QRectF(14, 14, Width - 28, Height - 28));

    DrawPad(p, Scaled(40, 70, 250, 455), QColor(190, 192, 196));
    if (withSteeringPad)
        DrawPad(p, Scaled(380, 330, 585, 185), QColor(215, 217, 220));
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const bool ok = Draw(true).save(dir + QStringLiteral("/backdrop1.png")) &&
                    Draw(false).save(dir + QStringLiteral("/backdrop2.png"));
    if (!ok)
        std::fprintf(stderr, "cannot write the backdrops into %s\n", qPrintable(dir));
    return ok ? 0 : 1;
}

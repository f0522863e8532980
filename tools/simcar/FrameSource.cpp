#include "tools/simcar/FrameSource.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <array>

namespace simcar {
namespace {

// Digits as seven segments, so the counter and the clock need no font on a headless machine.
// Bits a..g: top, upper right, lower right, bottom, lower left, upper left, middle.
constexpr std::array<std::uint8_t, 10> DigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

qreal SegmentThickness(qreal h)
{
    return std::max<qreal>(2.0, h * 0.12);
}

// How far a character of a text h high moves the pen.
qreal SegmentAdvance(QChar ch, qreal h)
{
    const qreal gap = h * 0.2;
    if (ch == QLatin1Char(':') || ch == QLatin1Char('.'))
        return SegmentThickness(h) + gap;
    return h * 0.55 + gap;
}

qreal SegmentTextWidth(const QString& text, qreal h)
{
    qreal width = 0;
    for (const QChar ch : text)
        width += SegmentAdvance(ch, h);
    return width;
}

// Draws digits, ':' and '.' h high with the painter's brush, from the top left corner `at`.
void DrawSegmentText(QPainter& painter, QPointF at, qreal h, const QString& text)
{
    const qreal w = h * 0.55;
    const qreal t = SegmentThickness(h);
    qreal x = at.x();
    const qreal y = at.y();
    for (const QChar ch : text) {
        if (ch.isDigit()) {
            const std::uint8_t bits = DigitSegments[std::size_t(ch.digitValue())];
            const QRectF segments[7] = {
                {x, y, w, t},                     // a
                {x + w - t, y, t, h / 2},         // b
                {x + w - t, y + h / 2, t, h / 2}, // c
                {x, y + h - t, w, t},             // d
                {x, y + h / 2, t, h / 2},         // e
                {x, y, t, h / 2},                 // f
                {x, y + (h - t) / 2, w, t},       // g
            };
            for (int s = 0; s < 7; ++s)
                if (bits & (1u << s))
                    painter.drawRect(segments[s]);
        } else if (ch == QLatin1Char(':')) {
            painter.drawRect(QRectF(x, y + h * 0.25, t, t));
            painter.drawRect(QRectF(x, y + h * 0.7, t, t));
        } else if (ch == QLatin1Char('.')) {
            painter.drawRect(QRectF(x, y + h - t, t, t));
        }
        x += SegmentAdvance(ch, h);
    }
}

// White segments on a dark box.
void DrawLabel(QPainter& painter, QPointF at, qreal h, const QString& text)
{
    const qreal pad = h * 0.3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRect(QRectF(at.x() - pad, at.y() - pad, SegmentTextWidth(text, h) + pad, h + 2 * pad));
    painter.setBrush(QColor(255, 255, 255));
    DrawSegmentText(painter, at, h, text);
}

} // namespace

QImage DrawFrame(QSize size, std::uint64_t number, const QTime& time)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal phase = qreal(number % 3600) / 3600.0;

    // A slow colour drift across the whole picture.
    QLinearGradient sky(0, 0, w, h);
    sky.setColorAt(0, QColor::fromHsvF(float(phase), 0.55f, 0.85f));
    sky.setColorAt(1, QColor::fromHsvF(float(std::fmod(phase + 0.5, 1.0)), 0.7f, 0.35f));
    painter.fillRect(image.rect(), sky);

    // Scrolling diagonal stripes on the lower half: edges for the encoder to keep.
    painter.save();
    painter.setClipRect(QRectF(0, h / 2, w, h / 2));
    const qreal stripe = std::max<qreal>(6.0, w / 40);
    const qreal shift = std::fmod(qreal(number) * 3.0, 2 * stripe);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 90));
    for (qreal x = -h - 2 * stripe + shift; x < w + h; x += 2 * stripe) {
        const QPointF band[4] = {{x, h}, {x + stripe, h}, {x + stripe + h / 2, h / 2}, {x + h / 2, h / 2}};
        painter.drawPolygon(band, 4);
    }
    painter.restore();

    // A fine grid: high-frequency detail all over.
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
    const qreal cell = std::max<qreal>(4.0, w / 64);
    for (qreal x = std::fmod(qreal(number), cell); x < w; x += cell)
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
    for (qreal y = 0; y < h; y += cell)
        painter.drawLine(QPointF(0, y), QPointF(w, y));

    // Smooth edges only where they show; the straight, dense parts are drawn faster without.
    painter.setRenderHint(QPainter::Antialiasing);

    // Spokes turning about the centre.
    const QPointF centre(w / 2, h / 2);
    const qreal radius = std::min(w, h) * 0.3;
    const qreal turn = qreal(number) * 2.0 * M_PI / 180.0;
    painter.setPen(QPen(QColor(20, 20, 20), std::max<qreal>(1.0, radius / 40)));
    for (int i = 0; i < 24; ++i) {
        const qreal a = turn + i * 2 * M_PI / 24;
        painter.drawLine(centre, centre + QPointF(std::cos(a), std::sin(a)) * radius);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(250, 250, 250), std::max<qreal>(1.0, radius / 30)));
    painter.drawEllipse(centre, radius, radius);

    // A ball bouncing between the walls.
    const qreal ball = std::min(w, h) / 12;
    const auto bounce = [](qreal travel, qreal span) {
        const qreal p = std::fmod(travel, 2 * span);
        return p < span ? p : 2 * span - p;
    };
    const QPointF ballAt(ball + bounce(qreal(number) * 7.0, w - 2 * ball), ball + bounce(qreal(number) * 5.0, h - 2 * ball));
    QRadialGradient shine(ballAt - QPointF(ball / 3, ball / 3), ball * 1.2);
    shine.setColorAt(0, Qt::white);
    shine.setColorAt(1, QColor(200, 30, 30));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shine);
    painter.drawEllipse(ballAt, ball, ball);

    // The frame number at the top left, the time of day at the bottom left.
    const qreal digit = std::max<qreal>(10.0, h / 14);
    DrawLabel(painter, QPointF(digit * 0.5, digit * 0.5), digit, QString::number(number));
    DrawLabel(painter, QPointF(digit * 0.5, h - digit * 1.5), digit, time.toString(QStringLiteral("hh:mm:ss.zzz")));
    painter.end();
    return image;
}

QByteArray EncodeJpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

FrameMaker PatternFrames(QSize size)
{
    return [size](std::uint64_t number) { return EncodeJpeg(DrawFrame(size, number, QTime::currentTime())); };
}

FrameHub::FrameHub(FrameMaker maker, double fps)
    : FMaker(std::move(maker)), FPeriod(std::chrono::nanoseconds(std::int64_t(1e9 / fps)))
{
}

FrameHub::~FrameHub()
{
    Stop();
}

void FrameHub::Start()
{
    FThread = std::thread([this] { Run(); });
}

void FrameHub::Stop()
{
    {
        const std::lock_guard lock(FMutex);
        FStopped = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void FrameHub::AddViewer()
{
    {
        const std::lock_guard lock(FMutex);
        ++FViewers;
    }
    FChanged.notify_all();
}

void FrameHub::RemoveViewer()
{
    const std::lock_guard lock(FMutex);
    --FViewers;
}

std::uint64_t FrameHub::Latest() const
{
    const std::lock_guard lock(FMutex);
    return FLatest.Number;
}

std::optional<FrameHub::Frame> FrameHub::WaitNewer(std::uint64_t after, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FMutex);
    if (!FChanged.wait_for(lock, timeout, [&] { return FStopped || FLatest.Number > after; }) || FStopped)
        return std::nullopt;
    return FLatest;
}

void FrameHub::Run()
{
    std::uint64_t number = 0;
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(FMutex);
    for (;;) {
        const bool idle = FViewers == 0;
        FChanged.wait(lock, [this] { return FStopped || FViewers > 0; });
        if (FStopped)
            return;
        // After an idle spell, start afresh instead of catching up on missed frames.
        const auto now = std::chrono::steady_clock::now();
        if (idle || next + FPeriod < now)
            next = now;
        lock.unlock();
        ++number;
        auto jpeg = std::make_shared<const QByteArray>(FMaker(number));
        lock.lock();
        FLatest = Frame{number, std::move(jpeg)};
        FChanged.notify_all();
        next += FPeriod;
        if (FChanged.wait_until(lock, next, [this] { return FStopped; }))
            return;
    }
}

} // namespace simcar

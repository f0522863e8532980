// The simulated car's world in-process: the car's motion under records on a clock the test
// sets, the rendered picture checked coarsely on small frames, and the caption read back from
// the frame, from its JPEG and from what the window's view decodes of it.
#include "camera/FramePicture.h"
#include "tools/simcar/FrameCaption.h"
#include "tools/simcar/FrameSource.h"
#include "tools/simcar/JpegEncoder.h"
#include "tools/simcar/LiveWorld.h"
#include "tools/simcar/World.h"
#include "tools/simcar/WorldRenderer.h"

#include <QTest>
#include <cmath>
#include <numbers>

using namespace simcar;
using namespace std::chrono_literals;

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double Tolerance = 1e-6;
// The radius of a turn at full speed with the steering at 50: 2 m/s over a quarter turn in 2 s.
const double HalfSteerRadius = MaxForwardSpeed / (MaxTurnRate / 2);
const double HalfSteerRadiusBack = MaxReverseSpeed / (MaxTurnRate / 2);
const double FenceStop = FenceHalfSide - FenceClearance;
const QSize SmallFrame(160, 120);

// One record at a moment of the test's clock (milliseconds from the start).
struct Step {
    int AtMs;
    PackRec Record;
    bool Used;
};
using Script = QList<Step>;

PackRec Move(int x, int y)
{
    return PackRec{ModeMove, x, y, 0, 0, 0, 0, false};
}

WorldClock::time_point At(int ms)
{
    return WorldClock::time_point{} + std::chrono::milliseconds(ms);
}

// The world at the start of the test's clock with the car's state at a given pose.
WorldView ViewAt(double x, double y, double heading)
{
    WorldView view;
    view.CarPose = Pose{x, y, heading, 0};
    view.At = At(0);
    return view;
}

bool IsOrange(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 70 && qGreen(p) < 170 && qBlue(p) < 80;
}

// The mean column of the orange (cone) pixels in the left picture; -1 when there are none.
double ConeColumn(const QImage& frame)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width() / 2; ++x)
            if (IsOrange(frame.pixel(x, y))) {
                sum += x;
                ++count;
            }
    return count ? sum / count : -1;
}

QImage Decoded(const QByteArray& jpeg)
{
    return QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
}

} // namespace

Q_DECLARE_METATYPE(Script)

class tst_World : public QObject {
    Q_OBJECT

private slots:
    void motion_data();
    void motion();
    void coastHalfWay();
    void lights();
    void recordNumbers();
    void horizon_data();
    void horizon();
    void turningMovesLandmarks_data();
    void turningMovesLandmarks();
    void drivingShowsOnTheGround();
    void lightsInThePicture();
    void captionInTheFrame_data();
    void captionInTheFrame();
    void captionThroughJpeg_data();
    void captionThroughJpeg();
    void noCaptionInThePattern();
    void smallestAndOddFrames_data();
    void smallestAndOddFrames();
};

void tst_World::motion_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("endMs");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("heading");
    QTest::addColumn<double>("speed");

    // Full throttle: 0.5 s to reach 2 m/s (0.5 m), then 0.5 s at it (1 m).
    QTest::newRow("full ahead for 1 s") << Script{{0, Move(0, 100), true}} << 1000 << 0.0 << 1.5 << 0.0 << 2.0;
    QTest::newRow("half ahead for 1 s") << Script{{0, Move(0, 50), true}} << 1000 << 0.0 << 0.875 << 0.0 << 1.0;
    QTest::newRow("full back for 1 s") << Script{{0, Move(0, -100), true}} << 1000 << 0.0 << -0.875 << 0.0 << -1.0;
    QTest::newRow("no record: the car stands") << Script{} << 5000 << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("steering right alone turns on the spot")
        << Script{{0, Move(100, 0), true}} << 1000 << 0.0 << 0.0 << Pi / 2 << 0.0;
    QTest::newRow("steering left alone turns on the spot")
        << Script{{0, Move(-100, 0), true}} << 1000 << 0.0 << 0.0 << 3 * Pi / 2 << 0.0;
    QTest::newRow("steering released keeps the heading")
        << Script{{0, Move(100, 0), true}, {500, Move(0, 0), true}} << 3000 << 0.0 << 0.0 << Pi / 4 << 0.0;
    // At speed from 0.5 s (y 0.5), then a quarter circle in 2 s about a centre beside the car.
    QTest::newRow("ahead, right quarter turn")
        << Script{{0, Move(0, 100), true}, {500, Move(50, 100), true}} << 2500 << HalfSteerRadius
        << 0.5 + HalfSteerRadius << Pi / 2 << 2.0;
    QTest::newRow("ahead, left quarter turn")
        << Script{{0, Move(0, 100), true}, {500, Move(-50, 100), true}} << 2500 << -HalfSteerRadius
        << 0.5 + HalfSteerRadius << 3 * Pi / 2 << 2.0;
    // Backward at full speed from 0.25 s (y -0.375 at 0.5 s): the steering turns the car the
    // same way, so the tail swings out to the left.
    QTest::newRow("back, steering right")
        << Script{{0, Move(0, -100), true}, {500, Move(50, -100), true}} << 2500 << -HalfSteerRadiusBack
        << -0.375 - HalfSteerRadiusBack << Pi / 2 << -1.0;
    QTest::newRow("back, steering left")
        << Script{{0, Move(0, -100), true}, {500, Move(-50, -100), true}} << 2500 << HalfSteerRadiusBack
        << -0.375 - HalfSteerRadiusBack << 3 * Pi / 2 << -1.0;
    // Full ahead for 1 s (y 1.5), then back at full: 0.5 s to stop (0.5 m), 0.25 s to -1 m/s.
    QTest::newRow("reversal from full ahead to full back")
        << Script{{0, Move(0, 100), true}, {1000, Move(0, -100), true}} << 1750 << 0.0 << 2.0 - 0.125 << 0.0 << -1.0;
    QTest::newRow("release coasts to a stop in 0.5 s")
        << Script{{0, Move(0, 100), true}, {1000, Move(0, 0), true}} << 1500 << 0.0 << 2.0 << 0.0 << 0.0;
    QTest::newRow("released, it stays stopped")
        << Script{{0, Move(0, 100), true}, {1000, Move(0, 0), true}} << 9000 << 0.0 << 2.0 << 0.0 << 0.0;
    QTest::newRow("the fence ahead stops it, the wheels turn on")
        << Script{{0, Move(0, 100), true}} << 30000 << 0.0 << FenceStop << 0.0 << 2.0;
    QTest::newRow("into a corner, sliding along a fence")
        << Script{{0, Move(100, 0), true}, {250, Move(0, 100), true}} << 40000 << FenceStop << FenceStop << Pi / 8
        << 2.0;
    // A record the car cannot use changes nothing: the car drives on as before it.
    QTest::newRow("throttle 101 is not used") << Script{{0, Move(0, 100), true}, {1000, Move(0, 101), false}} << 2000
                                              << 0.0 << 3.5 << 0.0 << 2.0;
    QTest::newRow("steering -101 is not used") << Script{{0, Move(0, 100), true}, {1000, Move(-101, 0), false}} << 2000
                                               << 0.0 << 3.5 << 0.0 << 2.0;
    QTest::newRow("an unknown mode is not used")
        << Script{{0, Move(0, 100), true}, {1000, PackRec{7, 0, 0, 0, 0, 0, 0, false}, false}} << 2000 << 0.0 << 3.5
        << 0.0 << 2.0;
    QTest::newRow("mode 0 is not used")
        << Script{{0, Move(0, 100), true}, {1000, PackRec{0, 0, 0, 0, 0, 0, 0, false}, false}} << 2000 << 0.0 << 3.5
        << 0.0 << 2.0;
    // A button or colour record carries the sticks' fields too; the car reads only its own.
    QTest::newRow("a button record leaves the drive alone")
        << Script{{0, Move(0, 100), true}, {1000, PackRec{ModeButton, 100, 0, 2, 0, 0, 0, false}, true}} << 2000
        << 0.0 << 3.5 << 0.0 << 2.0;
    QTest::newRow("a colour record leaves the drive alone")
        << Script{{0, Move(0, 100), true}, {1000, PackRec{ModeColour, -100, -100, 0, 9, 9, 9, false}, true}} << 2000
        << 0.0 << 3.5 << 0.0 << 2.0;
    QTest::newRow("a record from before the last one counts as now")
        << Script{{1000, Move(0, 100), true}, {500, Move(0, 0), true}} << 2000 << 0.0 << 0.0 << 0.0 << 0.0;
}

void tst_World::motion()
{
    QFETCH(Script, script);
    QFETCH(int, endMs);
    WorldModel world(At(0));
    for (const Step& step : script)
        QCOMPARE(world.Apply(step.Record, At(step.AtMs)), step.Used);
    world.AdvanceTo(At(endMs));
    const Pose& pose = world.CarPose();
    const auto near = [](double actual, double expected) { return std::abs(actual - expected) < Tolerance; };
    const QString where = QStringLiteral("x %1 y %2 heading %3 speed %4")
                              .arg(pose.X, 0, 'f', 6)
                              .arg(pose.Y, 0, 'f', 6)
                              .arg(pose.Heading, 0, 'f', 6)
                              .arg(pose.Speed, 0, 'f', 6);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, heading);
    QFETCH(double, speed);
    QVERIFY2(near(pose.X, x) && near(pose.Y, y), qPrintable(where));
    QVERIFY2(near(pose.Heading, heading) && near(pose.Speed, speed), qPrintable(where));
}

void tst_World::coastHalfWay()
{
    // Half-way through the coast the car goes at half speed and has come 0.375 m.
    WorldModel world(At(0));
    world.Apply(Move(0, 100), At(0));
    world.Apply(Move(0, 0), At(1000));
    world.AdvanceTo(At(1250));
    QVERIFY(std::abs(world.CarPose().Speed - MaxForwardSpeed / 2) < Tolerance);
    QVERIFY(std::abs(world.CarPose().Y - 1.875) < Tolerance);
    QCOMPARE(StopTime, std::chrono::milliseconds(int(MaxForwardSpeed / Acceleration * 1000)));
}

void tst_World::lights()
{
    WorldModel world(At(0));
    QCOMPARE(world.Lights().Button, 0);
    QVERIFY(!world.Lights().Colour);
    QVERIFY(world.Apply(PackRec{ModeButton, 0, 0, 3, 0, 0, 0, false}, At(100)));
    QVERIFY(world.Apply(PackRec{ModeColour, 0, 0, 3, 255, 0, 128, false}, At(200)));
    // Out of range: no fourth button, no colour component past 255 or below 0.
    QVERIFY(!world.Apply(PackRec{ModeButton, 0, 0, 4, 0, 0, 0, false}, At(300)));
    QVERIFY(!world.Apply(PackRec{ModeButton, 0, 0, 0, 0, 0, 0, false}, At(300)));
    QVERIFY(!world.Apply(PackRec{ModeColour, 0, 0, 3, 256, 0, 0, false}, At(400)));
    QVERIFY(!world.Apply(PackRec{ModeColour, 0, 0, 3, 0, -1, 0, false}, At(400)));
    QCOMPARE(world.Lights().Button, 3);
    QVERIFY(world.Lights().ButtonAt == At(100));
    QCOMPARE(world.Lights().Colour, std::optional<QRgb>(qRgb(255, 0, 128)));
}

void tst_World::recordNumbers()
{
    // Records count from 1 as they arrive; the last one used is the one a frame names.
    LiveWorld world;
    QCOMPARE(world.Now().LastApplied, std::uint64_t(0));
    QCOMPARE(world.Apply(EncodePackRec(Move(0, 10))), std::uint64_t(1));
    QCOMPARE(world.Apply(EncodePackRec(PackRec{9, 0, 0, 0, 0, 0, 0, false})), std::uint64_t(2));
    QCOMPARE(world.Now().LastApplied, std::uint64_t(1));
    QCOMPARE(world.Apply(EncodePackRec(Move(0, 0))), std::uint64_t(3));
    QCOMPARE(world.Now().LastApplied, std::uint64_t(3));
}

void tst_World::horizon_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("heading");
    QTest::newRow("at the start") << 0.0 << 0.0 << 0.0;
    QTest::newRow("elsewhere, turned") << 5.0 << -3.0 << 2.0;
    QTest::newRow("facing the fence from 3 m") << 0.0 << FenceHalfSide - 3 << 0.0;
}

void tst_World::horizon()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, heading);
    WorldRenderer renderer(SmallFrame);
    const QImage& frame = renderer.Render(ViewAt(x, y, heading), 1);
    QCOMPARE(frame.size(), SmallFrame);
    QCOMPARE(renderer.HorizonRow(), SmallFrame.height() / 2);
    // A fifth of the height above the horizon the picture is sky (blue), a fifth below it
    // ground (green), in most columns of both pictures (a post may stand in a few).
    const int skyRow = SmallFrame.height() / 2 - SmallFrame.height() / 5;
    const int groundRow = SmallFrame.height() / 2 + SmallFrame.height() / 5;
    int sky = 0;
    int ground = 0;
    for (int c = 0; c < SmallFrame.width(); ++c) {
        const QRgb up = frame.pixel(c, skyRow);
        const QRgb down = frame.pixel(c, groundRow);
        sky += qBlue(up) > qGreen(up) && qBlue(up) > qRed(up);
        ground += qGreen(down) > qRed(down) && qGreen(down) > qBlue(down);
    }
    QVERIFY2(sky > SmallFrame.width() * 9 / 10, qPrintable(QString::number(sky)));
    QVERIFY2(ground > SmallFrame.width() * 9 / 10, qPrintable(QString::number(ground)));
}

void tst_World::turningMovesLandmarks_data()
{
    QTest::addColumn<double>("turn"); // radians, clockwise
    QTest::addColumn<int>("direction");
    QTest::newRow("turned right: the cone goes left") << 0.15 << -1;
    QTest::newRow("turned left: the cone goes right") << -0.15 << 1;
}

void tst_World::turningMovesLandmarks()
{
    QFETCH(double, turn);
    QFETCH(int, direction);
    WorldRenderer renderer(SmallFrame);
    const double ahead = ConeColumn(renderer.Render(ViewAt(0, 0, 0), 1));
    QVERIFY2(ahead > 0, "no cone in the left picture at the start");
    WorldModel world(At(0));
    world.Apply(Move(turn > 0 ? 100 : -100, 0), At(0));
    world.AdvanceTo(At(int(std::abs(turn) / MaxTurnRate * 1000)));
    WorldView view = ViewAt(0, 0, 0);
    view.CarPose = world.CarPose();
    const double turned = ConeColumn(renderer.Render(view, 2));
    QVERIFY2(turned > 0, "the cone left the picture");
    QVERIFY2((turned - ahead) * direction > 2, qPrintable(QStringLiteral("%1 -> %2").arg(ahead).arg(turned)));
}

void tst_World::drivingShowsOnTheGround()
{
    // Standing, two frames show the same ground; after a drive the ground has moved under the
    // camera and the cone ahead has come nearer (lower in the picture, and larger).
    WorldRenderer renderer(SmallFrame);
    const QImage standing = renderer.Render(ViewAt(0, 0, 0), 1).copy();
    const QImage still = renderer.Render(ViewAt(0, 0, 0), 2).copy();
    const QRect ground(0, SmallFrame.height() * 55 / 100, SmallFrame.width(), SmallFrame.height() * 35 / 100);
    QCOMPARE(standing.copy(ground), still.copy(ground));
    const QImage driven = renderer.Render(ViewAt(0, 0.3, 0), 3).copy();
    QVERIFY(driven.copy(ground) != standing.copy(ground));
    const auto orangeRows = [](const QImage& frame) {
        int count = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width() / 2; ++x)
                count += IsOrange(frame.pixel(x, y));
        return count;
    };
    QVERIFY(orangeRows(driven) > orangeRows(standing));
}

void tst_World::lightsInThePicture()
{
    WorldRenderer renderer(QSize(640, 480));
    WorldView view = ViewAt(0, 0, 0);
    const QPoint bar(160, 479);
    QCOMPARE(renderer.Render(view, 1).pixel(bar), qRgb(45, 45, 45)); // the light is off
    view.Lights.Colour = qRgb(10, 200, 90);
    view.Lights.Button = 2;
    view.Lights.ButtonAt = view.At - 100ms;
    const auto yellowIn = [](const QImage& frame, const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += frame.pixel(x, y) == qRgb(255, 215, 0);
        return count;
    };
    const QRect leftCorner(220, 0, 100, 100);
    const QRect rightCorner(540, 0, 100, 100);
    const QImage& lit = renderer.Render(view, 2);
    QCOMPARE(lit.pixel(bar), qRgb(10, 200, 90));
    QCOMPARE(lit.pixel(bar + QPoint(320, 0)), qRgb(10, 200, 90));
    QVERIFY2(yellowIn(lit, leftCorner) > 100 && yellowIn(lit, rightCorner) > 100, "B is not lit in both pictures");
    view.At += ButtonFlash;
    QCOMPARE(yellowIn(renderer.Render(view, 3), leftCorner), 0); // dim after its flash
}

void tst_World::captionInTheFrame_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<quint64>("frame");
    QTest::addColumn<quint64>("record");
    QTest::addColumn<quint32>("frameShown");
    QTest::addColumn<quint32>("recordShown");
    QTest::newRow("small frame") << SmallFrame << quint64(1) << quint64(0) << 1u << 0u;
    QTest::newRow("every bit") << QSize(640, 480) << quint64(0xffffff) << quint64(0xa5a5a5) << 0xffffffu << 0xa5a5a5u;
    QTest::newRow("numbers past 24 bits keep their low bits")
        << QSize(320, 240) << quint64(0x1234567) << quint64(0x1000000) << 0x234567u << 0u;
    QTest::newRow("tall frame") << QSize(200, 300) << quint64(77) << quint64(5) << 77u << 5u;
}

void tst_World::captionInTheFrame()
{
    QFETCH(QSize, size);
    QFETCH(quint64, frame);
    QFETCH(quint64, record);
    WorldRenderer renderer(size);
    WorldView view = ViewAt(0, 0, 0);
    view.LastApplied = record;
    const auto caption = ReadCaption(renderer.Render(view, frame));
    QVERIFY2(caption, "no caption read");
    QTEST(caption->Frame, "frameShown");
    QTEST(caption->Record, "recordShown");
}

void tst_World::captionThroughJpeg_data()
{
    // The view's box at the window's designed size, and one twice as large.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSizeF>("box");
    QTest::newRow("640x480, designed view") << QSize(640, 480) << QSizeF(489, 233);
    QTest::newRow("640x480, large view") << QSize(640, 480) << QSizeF(978, 466);
    QTest::newRow("1280x720, designed view") << QSize(1280, 720) << QSizeF(489, 233);
}

void tst_World::captionThroughJpeg()
{
    // Through the camera's JPEG coding, and through the view's decode of the left half at
    // the size it is drawn, with the car turned so the scene behind the caption varies.
    QFETCH(QSize, size);
    QFETCH(QSizeF, box);
    WorldRenderer renderer(size);
    for (std::uint32_t n = 1; n <= 8; ++n) {
        WorldView view = ViewAt(0, 0, n * 0.7);
        view.LastApplied = n * 0x010203;
        const QByteArray jpeg = EncodeJpegTurbo(renderer.Render(view, 0x800000 + n), JpegQuality);
        QVERIFY(!jpeg.isEmpty());
        const FrameCaption expected{0x800000 + n, n * 0x010203};
        QCOMPARE(ReadCaption(Decoded(jpeg)), std::optional(expected));
        const auto shown = FramePicture(TMemoryStream(jpeg), box);
        QVERIFY(shown && !shown->isNull());
        QVERIFY2(shown->height() < size.height(), "the view decoded the frame at full size");
        QCOMPARE(ReadCaption(*shown), std::optional(expected));
    }
}

void tst_World::noCaptionInThePattern()
{
    // A picture without a caption reads as none, not as some numbers.
    QCOMPARE(ReadCaption(Decoded(EncodeJpeg(DrawFrame(QSize(640, 480), 5, QTime(12, 0))))), std::nullopt);
    QImage white(SmallFrame, QImage::Format_RGB32);
    white.fill(Qt::white);
    QCOMPARE(ReadCaption(white), std::nullopt);
}

void tst_World::smallestAndOddFrames_data()
{
    // The sizes the car's --size takes at its lower limit, odd ones, and a car pressed against
    // the fence, whose picture is nearly all fence.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("y");
    QTest::newRow("16x16") << QSize(16, 16) << 0.0;
    QTest::newRow("17x33") << QSize(17, 33) << 0.0;
    QTest::newRow("33x17") << QSize(33, 17) << 0.0;
    QTest::newRow("640x480 at the fence") << QSize(640, 480) << FenceStop;
}

void tst_World::smallestAndOddFrames()
{
    QFETCH(QSize, size);
    QFETCH(double, y);
    WorldRenderer renderer(size);
    WorldView view = ViewAt(0, y, 0);
    view.Lights.Button = 1;
    view.Lights.Colour = qRgb(1, 2, 3);
    const QImage& frame = renderer.Render(view, 1);
    QCOMPARE(frame.size(), size);
    QVERIFY(!EncodeJpegTurbo(frame, JpegQuality).isEmpty());
}

QTEST_GUILESS_MAIN(tst_World)
#include "tst_world.moc"

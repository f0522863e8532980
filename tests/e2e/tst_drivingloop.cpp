// The whole loop on one machine: the real window (offscreen) drives the built drovik-simcar on
// free loopback ports and shows its camera. A throttle drag in the window sends records; the
// pictures the window then shows, whose captions name those records, show the car moving;
// released, it stops; steered right, the cone ahead moves to the left of the picture.
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/TestSupport.h"
#include "tools/simcar/FrameCaption.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr int WaitMs = 15000;

// A shown picture: its caption and the parts the test compares.
struct Shown {
    simcar::FrameCaption Caption;
    QImage Ground;
    double ConeColumn = -1;
};

bool IsOrange(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 70 && qGreen(p) < 170 && qBlue(p) < 80;
}

double ConeColumn(const QImage& picture)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (IsOrange(picture.pixel(x, y))) {
                sum += x;
                ++count;
            }
    return count ? sum / count : -1;
}

// The ground from a little below the horizon down to the light bar: driving ahead moves the
// tiles' edges across it (the band must be deep enough to hold some, whatever the car's place).
QImage Ground(const QImage& picture)
{
    const int top = picture.height() * 55 / 100;
    return picture.copy(0, top, picture.width(), picture.height() * 90 / 100 - top);
}

QPoint InThrottleArea(QPointF local)
{
    return (local + QPointF(0, 48)).toPoint();
}

QPoint InSteeringArea(QPointF local)
{
    return (local + QPointF(352, 304)).toPoint();
}

} // namespace

class tst_DrivingLoop : public QObject {
    Q_OBJECT

private slots:
    void throttleDragMovesThePicture();

private:
    // The number the car gave the first record it printed that starts so (records count from
    // 1); -1 while there is none.
    static int RecordNumber(SimulatedCar& car, const QString& start);
    // The pictures shown so far whose caption names at least this record.
    QList<Shown> NamingAtLeast(std::uint32_t record) const;

    QList<Shown> FShown;
};

int tst_DrivingLoop::RecordNumber(SimulatedCar& car, const QString& start)
{
    int number = 0;
    for (const QString& line : car.Lines())
        if (line.startsWith(QLatin1String("record: ")) && (++number, line.startsWith(start)))
            return number;
    return -1;
}

QList<Shown> tst_DrivingLoop::NamingAtLeast(std::uint32_t record) const
{
    QList<Shown> naming;
    for (const Shown& shown : FShown)
        if (shown.Caption.Record >= record)
            naming.append(shown);
    return naming;
}

void tst_DrivingLoop::throttleDragMovesThePicture()
{
    TempHome home;
    ErrorRecorder errors;
    SimulatedCar car;
    QVERIFY2(car.Started(), "drovik-simcar did not print its ports");
    TfrmMain w(WindowPorts{car.CameraPort(), car.CommandPort()});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.FrameSetup->btnConnect->click();
    w.FrameSetup->btnClose->click();
    QVERIFY(!w.FrameSetup->isVisible());
    w.chkCamera->setChecked(true);
    QVERIFY(w.CameraDecoder);
    // Every picture the view shows, as it shows it (a frame it passes over leaves the last one).
    w.CameraDecoder->OnFrame = [&, view = w.CameraDecoder->OnFrame](QObject* sender, pMStream frame) {
        view(sender, frame);
        const QImage picture = w.ImageCam->Bitmap().convertToFormat(QImage::Format_RGB32);
        const auto caption = simcar::ReadCaption(picture);
        if (caption && (FShown.isEmpty() || FShown.last().Caption.Frame != caption->Frame))
            FShown.append({*caption, Ground(picture), ConeColumn(picture)});
    };
    QTRY_VERIFY_WITH_TIMEOUT(FShown.size() >= 3, WaitMs);
    QCOMPARE(FShown.first().Caption.Record, 0u);
    QVERIFY2(FShown[1].Ground == FShown[2].Ground, "the car moves before any record");

    // Throttle at 85 (y 100 in the area), held.
    QWindow* window = w.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, InThrottleArea({164, 100}));
    // The pacing timer sends it: the event loop runs while the test waits for the car's line.
    int drag = -1;
    QTRY_VERIFY2_WITH_TIMEOUT((drag = RecordNumber(car, QStringLiteral("record: mode=Move X=0 Y=85 "))) > 0,
                              qPrintable("the throttle record did not reach the car:\n" + car.Output()), WaitMs);
    // The car speeds up over a few frames; once at speed, every picture moves on.
    QTRY_VERIFY_WITH_TIMEOUT(NamingAtLeast(drag).size() >= 20, WaitMs);
    QList<Shown> moving = NamingAtLeast(drag);
    for (qsizetype i = 10; i < moving.size(); ++i)
        QVERIFY2(moving[i].Ground != moving[i - 1].Ground,
                 qPrintable(QStringLiteral("frame %1 stands still").arg(moving[i].Caption.Frame)));

    // Released: the car coasts to a stop within half a second (15 frames), then stands.
    QTest::mouseRelease(window, Qt::LeftButton, {}, InThrottleArea({164, 100}));
    int release = -1;
    QTRY_VERIFY_WITH_TIMEOUT((release = RecordNumber(car, QStringLiteral("record: mode=Move X=0 Y=0 "))) > drag, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(NamingAtLeast(release).size() >= 25, WaitMs);
    const QList<Shown> stopped = NamingAtLeast(release).mid(20);
    for (const Shown& shown : stopped)
        QVERIFY2(shown.Ground == stopped.first().Ground, "the car did not stop after the release");

    // Steering right, standing: the car turns on the spot and the cone ahead moves left.
    const double ahead = stopped.last().ConeColumn;
    QVERIFY2(ahead >= 0, "no cone in the picture ahead");
    QTest::mousePress(window, Qt::LeftButton, {}, InSteeringArea({400, 100}));
    int steer = -1;
    QTRY_VERIFY_WITH_TIMEOUT((steer = RecordNumber(car, QStringLiteral("record: mode=Move X=35 Y=0 "))) > release, WaitMs);
    // The first picture that shows the cone elsewhere shows it further left.
    const auto moved = [&]() -> double {
        for (const Shown& shown : NamingAtLeast(steer))
            if (shown.ConeColumn >= 0 && std::abs(shown.ConeColumn - ahead) > 1)
                return shown.ConeColumn;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(moved() >= 0, WaitMs);
    QVERIFY2(moved() < ahead, qPrintable(QStringLiteral("cone at %1, then %2").arg(ahead).arg(moved())));
    QTest::mouseRelease(window, Qt::LeftButton, {}, InSteeringArea({400, 100}));

    w.CameraDecoder->OnFrame = nullptr;
    w.chkCamera->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(LiveStreamWorkers(), 0, WaitMs);
    QCOMPARE(errors.Messages, QStringList());
}

QTEST_MAIN(tst_DrivingLoop)
#include "tst_drivingloop.moc"

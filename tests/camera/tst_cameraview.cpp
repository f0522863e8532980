// The camera view on the main window: which part of a frame it shows and at what size, frames
// it cannot show, the CAMERA switch against a loopback camera on port 7777, and ending the
// window or the whole program while a worker streams, waits or hands over.
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "platform/widgets/Shapes.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"
#include "tests/support/StreamServer.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <memory>
#include <stdexcept>

namespace {

constexpr std::uint16_t CameraPort = 7777;

// The picture has (about) the colour everywhere but in its last tenth of columns, where the
// JPEG blur of the frame's colour edge (its middle) may reach.
bool AllOfColour(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width() * 9 / 10; x += 3) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) > 40 || std::abs(c.green() - colour.green()) > 40 ||
                std::abs(c.blue() - colour.blue()) > 40)
                return false;
        }
    return true;
}

// A camera on 127.0.0.1:7777 that streams red-left frames, one every 20 ms, at most 500.
StreamServer::Script StreamingCamera()
{
    return [](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        const QByteArray frame = Part(MakeJpeg(64, 48, Qt::red, Qt::blue));
        if (!c.Send(StreamHead()))
            return;
        for (int i = 0; i < 500 && c.Send(frame); ++i)
            if (!c.Wait(20ms))
                return;
    };
}

// The camera's port is fixed; when another program holds it for a moment, wait (bounded).
std::unique_ptr<StreamServer> CameraOnItsPort(StreamServer::Script script)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        try {
            return std::make_unique<StreamServer>(script, CameraPort);
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > deadline)
                throw;
            ProcessEventsFor(200ms);
        }
    }
}

void ShowFrame(TfrmMain& w, const QByteArray& bytes)
{
    w.HandleFrame(nullptr, &bytes);
}

} // namespace

class tst_CameraView : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void leftHalf_data();
    void leftHalf();
    void decodesAtDrawnSizeNeverBelow();
    void unshowableFrameKeepsPicture_data();
    void unshowableFrameKeepsPicture();
    void switchOnShowsStreamSwitchOffReleases();
    void destroyingWindowWhileStreamingEndsWorker();
    void programEndsPromptly_data();
    void programEndsPromptly();
};

void tst_CameraView::cleanup()
{
    QVERIFY2(WaitUntil([] { return LiveStreamWorkers() == 0; }, 6s), "every worker of the test was released");
}

void tst_CameraView::leftHalf_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("shown"); // invalid: smaller than the half, fitted to the view
    QTest::newRow("200 x 100 shows 100 x 100") << QSize(200, 100) << QSize(100, 100);
    QTest::newRow("201 wide shows 100 columns") << QSize(201, 100) << QSize(100, 100);
    QTest::newRow("1 wide is empty") << QSize(1, 100) << QSize(0, 0);
    QTest::newRow("640 x 480 shows its left half at the drawn size") << QSize(640, 480) << QSize();
}

void tst_CameraView::leftHalf()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, shown);
    TempHome home;
    TfrmMain w;
    ShowFrame(w, MakeJpeg(frame.width(), frame.height(), Qt::red, Qt::blue));
    const QImage& picture = w.ImageCam->Bitmap();
    if (shown.isValid()) {
        QCOMPARE(picture.size(), shown);
    } else {
        // The view (489 x 233) draws the 320 x 480 half at 156 x 233: decoded at that size,
        // with the half's proportions.
        const QSize drawn = QSize(320, 480).scaled(w.ImageCam->size() * w.ImageCam->devicePixelRatioF(), Qt::KeepAspectRatio);
        QVERIFY2(picture.width() >= drawn.width() && picture.height() >= drawn.height(), "never below the drawn size");
        QVERIFY2(picture.width() < 320 && picture.height() < 480, "decoded smaller than the half");
        QVERIFY2(std::abs(picture.width() * 480.0 / picture.height() - 320.0) < 3.0, "proportions of the half");
    }
    if (!picture.isNull())
        QVERIFY2(AllOfColour(picture, Qt::red), "only the left half is shown");
    // An empty frame blanks the view.
    ShowFrame(w, QByteArray());
    QVERIFY(w.ImageCam->Bitmap().isNull());
}

void tst_CameraView::decodesAtDrawnSizeNeverBelow()
{
    TempHome home;
    TfrmMain w;
    // A view big enough for the whole half (as when the window is maximised on a big screen).
    w.ImageCam->resize(1000, 1000);
    ShowFrame(w, MakeJpeg(640, 480, Qt::red, Qt::blue));
    QCOMPARE(w.ImageCam->Bitmap().size(), QSize(320, 480));
    QVERIFY(AllOfColour(w.ImageCam->Bitmap(), Qt::red));
}

void tst_CameraView::unshowableFrameKeepsPicture_data()
{
    QTest::addColumn<QByteArray>("bad");
    const QByteArray jpeg = MakeJpeg(200, 100, Qt::green, Qt::blue);
    QTest::newRow("not an image") << QByteArray("this is no picture at all");
    QTest::newRow("truncated JPEG") << jpeg.left(jpeg.size() / 2);
    QByteArray corrupt = jpeg;
    for (qsizetype i = corrupt.size() / 2; i < corrupt.size() / 2 + 40; ++i)
        corrupt[i] = char(0xFF);
    QTest::newRow("corrupt JPEG") << corrupt;
    QTest::newRow("JPEG header only") << jpeg.left(300);
}

void tst_CameraView::unshowableFrameKeepsPicture()
{
    QFETCH(QByteArray, bad);
    TempHome home;
    TfrmMain w;
    ShowFrame(w, MakeJpeg(200, 100, Qt::red, Qt::blue));
    const QImage first = w.ImageCam->Bitmap();
    QVERIFY(!first.isNull());
    ShowFrame(w, bad);
    QCOMPARE(w.ImageCam->Bitmap(), first);
    ShowFrame(w, MakeJpeg(200, 100, Qt::yellow, Qt::blue));
    QVERIFY2(AllOfColour(w.ImageCam->Bitmap(), Qt::yellow), "the view goes on updating");
}

void tst_CameraView::switchOnShowsStreamSwitchOffReleases()
{
    const auto camera = CameraOnItsPort(StreamingCamera());
    TempHome home;
    TfrmMain w; // not shown: the test looks at the picture, not at its painting
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.chkCamera->setChecked(true);
    QVERIFY(!w.ImageCam->isHidden());
    QVERIFY(w.CameraDecoder);
    QVERIFY2(WaitUntil([&] { return !w.ImageCam->Bitmap().isNull(); }), "a frame was shown");
    QCOMPARE(w.ImageCam->Bitmap().size(), QSize(32, 48));
    QVERIFY(camera->Requests().first().startsWith("GET / HTTP/1.1\r\nHost: 127.0.0.1:7777\r\n"));

    const std::weak_ptr<TMJPEGDecoder> decoder = w.CameraDecoder;
    w.chkCamera->setChecked(false);
    QVERIFY(w.ImageCam->isHidden());
    QVERIFY(!w.CameraDecoder);
    QVERIFY2(WaitUntil([&] { return decoder.expired(); }, 3s), "the let-go decoder was released after its worker");
    QVERIFY(!w.ImageCam->Bitmap().isNull()); // the picture stays, hidden
}

void tst_CameraView::destroyingWindowWhileStreamingEndsWorker()
{
    const auto camera = CameraOnItsPort(StreamingCamera());
    TempHome home;
    auto w = std::make_unique<TfrmMain>();
    w->FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w->chkCamera->setChecked(true);
    QVERIFY2(WaitUntil([&] { return !w->ImageCam->Bitmap().isNull(); }), "a frame was shown");
    const std::weak_ptr<TMJPEGDecoder> decoder = w->CameraDecoder;
    w.reset();
    // Frames still in flight reach nobody; the worker is woken, not waited out.
    QVERIFY2(WaitUntil([&] { return LiveStreamWorkers() == 0 && decoder.expired(); }, 3s), "worker and decoder gone");
}

void tst_CameraView::programEndsPromptly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("while streaming") << "streaming";
    QTest::newRow("while waiting on a silent camera") << "silent";
    QTest::newRow("while inside a hand-over") << "handover";
}

// The real program, told to switch the camera on and to close its window; the process must end
// by itself, cleanly.
void tst_CameraView::programEndsPromptly()
{
    QFETCH(QString, mode);
    const auto camera = CameraOnItsPort(mode == QStringLiteral("silent") ? StreamServer::Script([](ServerConnection& c) {
        c.ReadHead();
        c.Wait(20s);
    })
                                                                          : StreamingCamera());
    TempHome home;
    QProcess program;
    program.setProgram(QStringLiteral(DROVIK_CAMERA_EXIT_PROBE));
    program.setArguments({mode});
    program.start();
    QVERIFY2(program.waitForStarted(5000), "the program started");
    QVERIFY2(program.waitForFinished(15000), "the program ended by itself after its window closed");
    const QByteArray out = program.readAllStandardOutput();
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, err.constData());
    QVERIFY2(out.contains("closing"), out.constData());
    QVERIFY2(!err.contains("terminate") && !err.contains("destroyed while"), err.constData());
    if (mode != QStringLiteral("silent"))
        QVERIFY2(camera->Connections() >= 1, "the camera was reached");
    qInfo("%s", out.trimmed().constData());
}

QTEST_MAIN(tst_CameraView)
#include "tst_cameraview.moc"

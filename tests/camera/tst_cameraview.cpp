// The camera view on the main window: what HandleFrame puts into the view, the CAMERA switch
// against a loopback camera on port 7777, and ending the window or the whole program while a
// worker streams, waits or hands over. The picture rules themselves: tst_framepicture.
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
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <stdexcept>

namespace {

constexpr std::uint16_t CameraPort = 7777;
// The program's end after its window closes: what a user would call prompt, with room for a
// loaded machine and the sanitizers (the benchmark measures the real figure).
constexpr int PromptEndMs = 2000;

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

// A camera on 127.0.0.1:7777 that reads the request and never answers.
StreamServer::Script SilentCamera()
{
    return [](ServerConnection& c) {
        c.ReadHead();
        c.Wait(20s);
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
            QTest::qWait(200);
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
    void frameFillsTheViewAtItsSize();
    void switchOnShowsStreamSwitchOffReleases();
    void destroyingWindowWhileStreamingEndsWorker();
    void programEndsPromptly_data();
    void programEndsPromptly();
};

void tst_CameraView::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(LiveStreamWorkers(), 0, 6000);
}

// The handler decodes for the view's own box, keeps the picture for a frame it cannot show, and
// goes blank on the empty frame of a stall.
void tst_CameraView::frameFillsTheViewAtItsSize()
{
    TempHome home;
    TfrmMain w;
    w.ImageCam->resize(160, 240); // half the size of the frame's left half
    const QSize drawn = QSize(160, 240) * w.ImageCam->devicePixelRatioF();
    ShowFrame(w, MakeJpeg(640, 480, Qt::red, Qt::blue));
    const QImage first = w.ImageCam->Bitmap();
    QCOMPARE(first.size(), drawn);

    ShowFrame(w, QByteArray("this is no picture at all"));
    QCOMPARE(w.ImageCam->Bitmap(), first);

    ShowFrame(w, QByteArray());
    QVERIFY(w.ImageCam->Bitmap().isNull());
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
    QTRY_VERIFY2(!w.ImageCam->Bitmap().isNull(), "a frame was shown");
    QCOMPARE(w.ImageCam->Bitmap().size(), QSize(32, 48));
    QVERIFY(camera->Requests().first().startsWith("GET / HTTP/1.1\r\nHost: 127.0.0.1:7777\r\n"));

    const std::weak_ptr<TMJPEGDecoder> decoder = w.CameraDecoder;
    w.chkCamera->setChecked(false);
    QVERIFY(w.ImageCam->isHidden());
    QVERIFY(!w.CameraDecoder);
    QTRY_VERIFY2_WITH_TIMEOUT(decoder.expired(), "the let-go decoder was released after its worker", 3000);
    QVERIFY(!w.ImageCam->Bitmap().isNull()); // the picture stays, hidden

    // Switched on again, the view shows nothing from before until the new stream's first frame.
    w.chkCamera->setChecked(true);
    QVERIFY(!w.ImageCam->isHidden());
    QVERIFY2(w.ImageCam->Bitmap().isNull(), "no picture from before the switch-off");
    QTRY_VERIFY2(!w.ImageCam->Bitmap().isNull(), "the new stream's frame was shown");
    QTRY_COMPARE(camera->Connections(), 2);
    w.chkCamera->setChecked(false);
}

void tst_CameraView::destroyingWindowWhileStreamingEndsWorker()
{
    const auto camera = CameraOnItsPort(StreamingCamera());
    TempHome home;
    auto w = std::make_unique<TfrmMain>();
    w->FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w->chkCamera->setChecked(true);
    QTRY_VERIFY2(!w->ImageCam->Bitmap().isNull(), "a frame was shown");
    const std::weak_ptr<TMJPEGDecoder> decoder = w->CameraDecoder;
    w.reset();
    // Frames still in flight reach nobody; the worker is woken, not waited out.
    QTRY_VERIFY2_WITH_TIMEOUT(LiveStreamWorkers() == 0 && decoder.expired(), "worker and decoder gone", 3000);
}

void tst_CameraView::programEndsPromptly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("reason"); // the probe's "closing:" line
    QTest::newRow("while streaming") << "streaming" << QByteArray("frame shown");
    QTest::newRow("while waiting on a silent camera") << "silent" << QByteArray("silent camera");
    QTest::newRow("while inside a hand-over") << "handover" << QByteArray("frame shown, worker waiting in a hand-over");
}

// The real program, told to switch the camera on and to close its window; the process must end
// by itself, cleanly and promptly.
void tst_CameraView::programEndsPromptly()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, reason);
    const bool silent = mode == QStringLiteral("silent");
    const auto camera = CameraOnItsPort(silent ? SilentCamera() : StreamingCamera());
    TempHome home;
    QProcess program;
    program.setProgram(QStringLiteral(DROVIK_CAMERA_EXIT_PROBE));
    program.setArguments({mode});
    program.start();
    QVERIFY2(program.waitForStarted(5000), "the program started");
    if (silent) {
        // The worker has sent its request and now waits for an answer that never comes.
        QTRY_COMPARE_WITH_TIMEOUT(camera->Requests().size(), 1, 10000);
        program.write("close\n");
    }
    QVERIFY2(program.waitForFinished(15000), "the program ended by itself after its window closed");
    const QByteArray out = program.readAllStandardOutput();
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, err.constData());
    QVERIFY2(!err.contains("terminate") && !err.contains("destroyed while"), err.constData());
    QVERIFY2(camera->Connections() >= 1, "the camera was reached");

    const QStringList lines = QString::fromLocal8Bit(out).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.contains(QStringLiteral("closing: ") + QString::fromLatin1(reason)), out.constData());
    const QRegularExpressionMatch ended =
        QRegularExpression(QStringLiteral("^ended (\\d+) ms after closing$"), QRegularExpression::MultilineOption)
            .match(QString::fromLocal8Bit(out));
    QVERIFY2(ended.hasMatch(), out.constData());
    QVERIFY2(ended.captured(1).toInt() <= PromptEndMs, out.constData());
    qInfo("%s", out.trimmed().constData());
}

QTEST_MAIN(tst_CameraView)
#include "tst_cameraview.moc"

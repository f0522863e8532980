// The camera view on the main window: what HandleFrame puts into the view, the CAMERA switch
// against a loopback camera, and ending the window or the whole program while a
// worker streams, waits or hands over. The picture rules themselves: tst_framepicture.
#include "camera/FramePicture.h"
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <memory>

namespace {

// The program's end after its window closes: what a user would call prompt, with room for a
// loaded machine and the sanitizers (the benchmark measures the real figure).
constexpr int PromptEndMs = 2000;

// A camera on 127.0.0.1 that streams red-left frames, one every 20 ms, at most 500.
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

// A camera on 127.0.0.1 that reads the request and never answers.
StreamServer::Script SilentCamera()
{
    return [](ServerConnection& c) {
        c.ReadHead();
        c.Wait(20s);
    };
}

void ShowFrame(TfrmMain& w, const QByteArray& bytes)
{
    w.HandleFrame(nullptr, &bytes);
}

} // namespace

class tst_CameraViewHandlers : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void frameFillsTheViewAtItsSize();
    void newSizeShowsTheFrameAgain();
    void pictureIsPaintedAsItIs();
    void switchOnShowsStreamSwitchOffReleases();
    void streamedFrameShowsAsDecodedForTheView();
    void statusLineSaysWhyTheViewIsBlank();
    void ipv6AddressIsWrittenInBrackets();
    void destroyingWindowWhileStreamingEndsWorker();
    void programEndsPromptly_data();
    void programEndsPromptly();
};

void tst_CameraViewHandlers::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(LiveStreamWorkers(), 0, 6000);
}

// The handler decodes for the view's own box, keeps the picture for a frame it cannot show, and
// goes blank on the empty frame of a stall.
void tst_CameraViewHandlers::frameFillsTheViewAtItsSize()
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

// When the camera area changes size (one-finger mode here; maximising takes the same path), the
// frame on show is decoded again for the new box from its bytes: the picture is as sharp as one
// decoded for that box, never the old bitmap stretched. A damaged frame leaves the bytes of the
// picture it kept; a stall's blank is not undone by a resize.
void tst_CameraViewHandlers::newSizeShowsTheFrameAgain()
{
    TempHome home;
    TfrmMain w;
    w.FrameSetup->setVisible(false);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const auto box = [&w] { return QSizeF(w.ImageCam->size()) * w.ImageCam->devicePixelRatioF(); };
    const QByteArray frame = MakeJpeg(1280, 720, Qt::red, Qt::blue);
    ShowFrame(w, frame);
    const QSize twoFinger = w.ImageCam->Bitmap().size();
    QCOMPARE(twoFinger, DrawnSize(QSize(640, 720), box()));

    ShowFrame(w, QByteArray("this is no picture at all"));
    w.btnModeClick(nullptr);
    QVERIFY2(w.ImageCam->Bitmap().height() > twoFinger.height(), "the one-finger view is taller");
    QCOMPARE(w.ImageCam->Bitmap().size(), DrawnSize(QSize(640, 720), box()));
    QImage sharp = *FramePicture(frame, box());
    sharp.setDevicePixelRatio(w.ImageCam->devicePixelRatioF());
    QCOMPARE(w.ImageCam->Bitmap(), sharp);

    w.btnModeClick(nullptr);
    QCOMPARE(w.ImageCam->Bitmap().size(), twoFinger);

    ShowFrame(w, QByteArray()); // a stall
    w.btnModeClick(nullptr);
    QVERIFY2(w.ImageCam->Bitmap().isNull(), "the blank stays blank at the new size");
}

// The picture is decoded at the size it is drawn, so painting copies it pixel for pixel, centred,
// instead of resampling it on every repaint (a noisy frame shows any resampling).
void tst_CameraViewHandlers::pictureIsPaintedAsItIs()
{
    TempHome home;
    TfrmMain w;
    w.FrameSetup->setVisible(false);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QImage noise(1280, 720, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xff000000);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(noise.save(&buffer, "JPEG", 90));
    ShowFrame(w, jpeg);

    const QImage picture = w.ImageCam->Bitmap();
    const QImage painted = w.ImageCam->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Centred, give or take the rounding of the box to device pixels.
    const QPoint centre((painted.width() - picture.width()) / 2, (painted.height() - picture.height()) / 2);
    bool found = false;
    for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx) {
            const QPoint at = centre + QPoint(dx, dy);
            const QImage copied = painted.copy(QRect(at, picture.size())); // outside parts come out black
            found = copied == picture.copy().convertToFormat(QImage::Format_RGB32);
        }
    QVERIFY2(found, "the picture is on screen pixel for pixel");
}

void tst_CameraViewHandlers::switchOnShowsStreamSwitchOffReleases()
{
    const auto camera = std::make_unique<StreamServer>(StreamingCamera());
    TempHome home;
    TfrmMain w(WindowPorts{camera->Port()}); // not shown: the test looks at the picture, not at its painting
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.chkCamera->setChecked(true);
    QVERIFY(!w.ImageCam->isHidden());
    QVERIFY(w.CameraDecoder);
    QTRY_VERIFY2(!w.ImageCam->Bitmap().isNull(), "a frame was shown");
    QCOMPARE(w.ImageCam->Bitmap().size(), QSize(32, 48));
    QVERIFY(camera->Requests().first().startsWith("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(camera->Port())
                                                  + "\r\n"));

    const std::weak_ptr<TMJPEGDecoder> decoder = w.CameraDecoder;
    w.chkCamera->setChecked(false);
    const qint64 lastPicture = w.ImageCam->Bitmap().cacheKey();
    QVERIFY(w.ImageCam->isHidden());
    QVERIFY(!w.CameraDecoder);
    QTRY_VERIFY2_WITH_TIMEOUT(decoder.expired(), "the let-go decoder was released after its worker", 3000);
    // The frames the worker read (and decoded) meanwhile reached nobody: the picture stays, hidden.
    QCOMPARE(w.ImageCam->Bitmap().cacheKey(), lastPicture);

    // Switched on again, the view shows nothing from before until the new stream's first frame.
    w.chkCamera->setChecked(true);
    QVERIFY(!w.ImageCam->isHidden());
    QVERIFY2(w.ImageCam->Bitmap().isNull(), "no picture from before the switch-off");
    QTRY_VERIFY2(!w.ImageCam->Bitmap().isNull(), "the new stream's frame was shown");
    QTRY_COMPARE(camera->Connections(), 2);
    w.chkCamera->setChecked(false);
}

// The stream worker decodes each frame ahead for the view; the window shows exactly the picture
// of the frame for its box, and a damaged frame after it leaves that picture in place.
void tst_CameraViewHandlers::streamedFrameShowsAsDecodedForTheView()
{
    const QByteArray good = MakeJpeg(640, 480, Qt::red, Qt::blue);
    const QByteArray damaged = MakeJpeg(640, 480, Qt::green, Qt::blue).left(good.size() / 2);
    // The damaged frame follows once the good one is shown: sent together, the view would pass
    // over the older one for the newer.
    std::atomic<int> frames{0};
    const auto camera = std::make_unique<StreamServer>([&](ServerConnection& c) {
        if (!c.ReadHead().isEmpty() && c.Send(StreamHead() + Part(good)) && c.WaitFor([&] { return frames > 0; }, 10s) &&
            c.Send(Part(damaged)))
            c.Wait(20s);
    });
    TempHome home;
    TfrmMain w(WindowPorts{camera->Port()});
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.chkCamera->setChecked(true);
    w.CameraDecoder->OnFrame = [&frames, view = w.CameraDecoder->OnFrame](QObject* Sender, pMStream Frame) {
        view(Sender, Frame);
        ++frames;
    };
    QTRY_COMPARE(frames.load(), 2);
    QImage expected = *FramePicture(good, QSizeF(w.ImageCam->size()) * w.ImageCam->devicePixelRatioF());
    expected.setDevicePixelRatio(w.ImageCam->devicePixelRatioF());
    QCOMPARE(w.ImageCam->Bitmap(), expected);
    w.chkCamera->setChecked(false);
}

// With the camera on and no picture, one line over the view says why; it goes while pictures
// come (without a change of its own per frame) and with the camera.
void tst_CameraViewHandlers::statusLineSaysWhyTheViewIsBlank()
{
    TempHome home;
    TfrmMain w;
    w.FrameSetup->setVisible(false);
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!w.lCamStatus->isVisible());
    QCOMPARE(w.lCamStatus->parentWidget(), w.ImageCam);
    QVERIFY(w.lCamStatus->testAttribute(Qt::WA_TransparentForMouseEvents));
    {
        const LoopbackPort refusing; // bound, never listening
        w.CameraPort = refusing.Port();
        w.chkCamera->setChecked(true);
        QTRY_COMPARE(w.lCamStatus->text(), QStringLiteral("The camera refused the connection"));
        QVERIFY(w.lCamStatus->isVisible());
        QCOMPARE(w.lCamStatus->geometry(), w.ImageCam->rect());
        QCOMPARE(w.lCamStatus->alignment(), Qt::AlignCenter);
        w.chkCamera->setChecked(false);
        QVERIFY2(!w.lCamStatus->isVisible(), "CAMERA off: the bare backdrop");
    }

    // Twenty pictures, then silence with the connection open.
    const auto camera = std::make_unique<StreamServer>([](ServerConnection& c) {
        if (c.ReadHead().isEmpty() || !c.Send(StreamHead()))
            return;
        const QByteArray frame = Part(MakeJpeg(64, 48, Qt::red, Qt::blue));
        for (int i = 0; i < 20 && c.Send(frame); ++i)
            if (!c.Wait(20ms))
                return;
        c.WaitForPeerClose(20s);
    });
    w.CameraPort = camera->Port();
    w.chkCamera->setChecked(true);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(camera->Port());
    QCOMPARE(w.lCamStatus->text(), QStringLiteral("Connecting to ") + address);
    QVERIFY(w.lCamStatus->isVisible());
    QStringList told;
    w.CameraDecoder->OnStatus = [&told, shows = w.CameraDecoder->OnStatus](QObject* Sender, const QString& Text) {
        told.append(Text);
        shows(Sender, Text);
    };
    QTRY_VERIFY2(!w.ImageCam->Bitmap().isNull(), "a picture showed");
    QVERIFY(!w.lCamStatus->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(w.lCamStatus->text(), QStringLiteral("No picture for 2 s"), 6000);
    QVERIFY(w.lCamStatus->isVisible());
    QVERIFY(w.ImageCam->Bitmap().isNull());
    QCOMPARE(told, QStringList({QStringLiteral("Waiting for a picture from ") + address, QString(), QStringLiteral("No picture for 2 s")}));
    w.chkCamera->setChecked(false);
    QVERIFY(!w.lCamStatus->isVisible());
}

// An IPv6 address in the panel is written in brackets in the camera's URL: the camera is asked
// for at that address and the camera's port, not refused for a port that is no number.
void tst_CameraViewHandlers::ipv6AddressIsWrittenInBrackets()
{
    TempHome home;
    ErrorRecorder errors;
    const LoopbackPort port; // its number; nothing listens on ::1 there
    TfrmMain w(WindowPorts{port.Port()});
    w.FrameSetup->eIP->setText(QStringLiteral("::1"));
    w.chkCamera->setChecked(true);
    QVERIFY(w.CameraDecoder);
    QCOMPARE(w.lCamStatus->text(), QStringLiteral("Connecting to [::1]:%1").arg(port.Port()));
    // Refused there, or, where the system has no IPv6, not reached there.
    QTRY_VERIFY2(w.lCamStatus->text() == QStringLiteral("The camera refused the connection")
                     || w.lCamStatus->text().startsWith(QStringLiteral("No camera at [::1]: ")),
                 qPrintable(w.lCamStatus->text()));
    QCOMPARE(errors.Messages, QStringList());
    w.chkCamera->setChecked(false);
}

void tst_CameraViewHandlers::destroyingWindowWhileStreamingEndsWorker()
{
    const auto camera = std::make_unique<StreamServer>(StreamingCamera());
    TempHome home;
    auto w = std::make_unique<TfrmMain>(WindowPorts{camera->Port()});
    w->FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w->chkCamera->setChecked(true);
    QTRY_VERIFY2(!w->ImageCam->Bitmap().isNull(), "a frame was shown");
    const std::weak_ptr<TMJPEGDecoder> decoder = w->CameraDecoder;
    w.reset();
    // Frames still in flight reach nobody; the worker is woken, not waited out.
    QTRY_VERIFY2_WITH_TIMEOUT(LiveStreamWorkers() == 0 && decoder.expired(), "worker and decoder gone", 3000);
}

void tst_CameraViewHandlers::programEndsPromptly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("reason"); // the probe's "closing:" line
    QTest::addColumn<QByteArray>("atEnd");  // a further line of the probe's, if any
    QTest::newRow("while streaming") << "streaming" << QByteArray("frame shown") << QByteArray();
    QTest::newRow("while waiting on a silent camera") << "silent" << QByteArray("silent camera") << QByteArray();
    // The probe sees the worker's prepared frame waiting to be taken when it closes, and that
    // frame still untaken after the program's end: the hand-over was cancelled, not run.
    QTest::newRow("while inside a hand-over") << "handover" << QByteArray("frame shown, worker waiting in a hand-over")
                                              << QByteArray("hand-over left unrun at the end: yes");
}

// The real program, told to switch the camera on and to close its window; the process must end
// by itself, cleanly and promptly.
void tst_CameraViewHandlers::programEndsPromptly()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, atEnd);
    const bool silent = mode == QStringLiteral("silent");
    const auto camera = std::make_unique<StreamServer>(silent ? SilentCamera() : StreamingCamera());
    TempHome home;
    QProcess program;
    program.setProgram(QStringLiteral(DROVIK_CAMERA_EXIT_PROBE));
    program.setArguments({mode, QString::number(camera->Port())});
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
    QVERIFY2(atEnd.isEmpty() || lines.contains(QString::fromLatin1(atEnd)), out.constData());
    const QRegularExpressionMatch ended =
        QRegularExpression(QStringLiteral("^ended (\\d+) ms after closing$"), QRegularExpression::MultilineOption)
            .match(QString::fromLocal8Bit(out));
    QVERIFY2(ended.hasMatch(), out.constData());
    QVERIFY2(ended.captured(1).toInt() <= PromptEndMs, out.constData());
    qInfo("%s", out.trimmed().constData());
}

QTEST_MAIN(tst_CameraViewHandlers)
#include "tst_cameraviewhandlers.moc"

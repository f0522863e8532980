// The window against a car that does not answer: the link's connect waits out its bound on the
// event loop beside everything else. Meanwhile the knob follows a drag, the camera's picture goes
// blank 2 s after its last image as at any other time, and the one box comes once the bound has
// passed. The port where nothing answers the handshake is a listener whose queue is full; where
// the system completes connections beyond a full queue, the test skips.
#include "camera/MJPEGDecoderUnit.h"
#include "link/TRCSocket.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <memory>

namespace {

// The throttle area (LayoutV) lies at (0, 48) in the window; its knob's stroke is 50 wide and
// stands with its middle on the pointer.
QPoint InThrottleArea(QPointF local)
{
    return (local + QPointF(0, 48)).toPoint();
}
QPointF ThrottleKnobAt(QPointF local)
{
    return local - QPointF(25, 0.5);
}

// The pace of a hand's drag: a move every 20 ms, for 0.3 s.
constexpr int DragMoves = 15;
constexpr int DragStepMs = 20;
// Of them, at least so many while the connect waits (all of them but on a slow build).
constexpr int MovesWhileConnecting = 3;

} // namespace

class tst_UnansweredCar : public QObject {
    Q_OBJECT
private slots:
    void windowGoesOnWhileTheConnectWaits();
};

void tst_UnansweredCar::windowGoesOnWhileTheConnectWaits()
{
    const SilentPort silent;
    if (!silent.Silent())
        QSKIP("this system completes connections beyond a full listen queue: no port here leaves a connect unanswered");
    TempHome home;
    ErrorRecorder errors;

    // A camera that streams until told to stop, then keeps its connection open in silence.
    std::atomic<bool> cameraStops{false};
    const auto camera = std::make_unique<StreamServer>([&cameraStops](ServerConnection& c) {
        if (c.ReadHead().isEmpty() || !c.Send(StreamHead()))
            return;
        const QByteArray frame = Part(MakeJpeg(64, 48, Qt::red, Qt::blue));
        for (int i = 0; i < 500 && !cameraStops && c.Send(frame); ++i)
            if (!c.Wait(20ms))
                return;
        c.WaitForPeerClose(20s);
    });

    TfrmMain w(WindowPorts{camera->Port(), silent.Port()});
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.LinkSocket = std::make_unique<TRCSocket>();
    w.LinkSocket->ip = QStringLiteral("127.0.0.1");
    w.LinkSocket->port = silent.Port();
    w.FrameSetup->setVisible(false);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWindow* window = w.windowHandle();

    w.chkCamera->setChecked(true);
    QTRY_VERIFY2(!w.ImageCam->Bitmap().isNull(), "the camera's picture showed");
    bool connectingAtBlank = false;
    w.CameraDecoder->OnStatus = [&, shows = w.CameraDecoder->OnStatus](QObject* Sender, const QString& Text) {
        if (Text == QStringLiteral("No picture for 2 s"))
            connectingAtBlank = w.LinkSocket->Connecting();
        shows(Sender, Text);
    };
    cameraStops = true;

    // A press on the stick: its record (at the pacing's next tick) begins the connect, and the
    // event loop goes on with the connect waiting.
    QPointF at(164, 300);
    QTest::mousePress(window, Qt::LeftButton, {}, InThrottleArea(at));
    QVERIFY(w.HeldV);
    QTRY_VERIFY2(w.LinkSocket->Connecting(), "the event loop ran with the connect under way");
    QCOMPARE(BoundsF(w.lPos2).topLeft(), ThrottleKnobAt(at));

    // The drag: each move places the knob under the pointer while the connect waits. A slow
    // build (a sanitizer's) may reach the connect's bound within the drag: the moves made
    // before it are what counts.
    int movesWhileConnecting = 0;
    for (int i = 0; i < DragMoves && w.LinkSocket->Connecting(); ++i) {
        QTest::qWait(DragStepMs);
        at.ry() -= 10;
        QTest::mouseMove(window, InThrottleArea(at));
        QCOMPARE(BoundsF(w.lPos2).topLeft(), ThrottleKnobAt(at));
        if (w.LinkSocket->Connecting())
            ++movesWhileConnecting;
    }
    QVERIFY2(movesWhileConnecting >= MovesWhileConnecting,
             qPrintable(QStringLiteral("%1 moves followed while the connect waited").arg(movesWhileConnecting)));

    // The picture goes blank 2 s after the camera's last image, within the connect's 3 s.
    QTRY_COMPARE_WITH_TIMEOUT(w.lCamStatus->text(), QStringLiteral("No picture for 2 s"), 6000);
    QVERIFY(w.ImageCam->Bitmap().isNull());
    QVERIFY2(connectingAtBlank, "the picture went blank while the link's connect waited");

    // The one box when the bound has passed; the stick still follows after it.
    QTRY_COMPARE_WITH_TIMEOUT(errors.Messages, QStringList{QStringLiteral("Timeout on API 'connect'")}, 6000);
    at.ry() -= 10;
    QTest::mouseMove(window, InThrottleArea(at));
    QCOMPARE(BoundsF(w.lPos2).topLeft(), ThrottleKnobAt(at));
    QTest::mouseRelease(window, Qt::LeftButton, {}, InThrottleArea(at));
    QVERIFY(!w.HeldV);
    w.chkCamera->setChecked(false);
    QCOMPARE(errors.Messages.size(), qsizetype(1));
}

QTEST_MAIN(tst_UnansweredCar)
#include "tst_unansweredcar.moc"

// Driving the real window with a game pad: a virtual pad of SDL's in this process, the window
// shown and active, its records at a loopback receiver. The pad's sticks give the records a
// drag gives (trim, clamp, reversal, one-finger mode, the dead zone), its face buttons are A, B
// and C, a stick the mouse holds is the mouse's, and every way the pad stops driving (back to
// the centre, unplugged, another window in front) sends the stop at once.
#include "tests/drive/DriveRig.h"

#include "platform/pad/GamePad.h"
#include "platform/widgets/Shapes.h"
#include "tests/shared/VirtualPad.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {
enum Ending { BackToTheCentre, Unplugged, WindowDeactivated };

// LayoutV at (0, 48), LayoutH at (352, 304); the knobs' places when centred.
QPoint InThrottleArea(QPointF local)
{
    return (local + QPointF(0, 48)).toPoint();
}
QPoint InSteeringArea(QPointF local)
{
    return (local + QPointF(352, 304)).toPoint();
}
const QPointF SteeringKnobCentred(295.5, 116);
const QPointF ThrottleKnobCentred(139.5, 248);

// The window with a virtual pad plugged in after it started, shown, active, the setup panel
// closed.
class PadWindow {
public:
    bool Ready()
    {
        if (!Pad.Attach() || !Rig.Show())
            return false;
        Rig.Win.activateWindow();
        if (!QTest::qWaitForWindowActive(&Rig.Win))
            return false;
        Rig.Win.Pad->Poll();
        return Rig.Win.Pad->Attached();
    }

    // The pad's sticks as given, taken by the window at once.
    void Sticks(int leftX, int leftY, int rightX)
    {
        Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, leftX);
        Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, leftY);
        Pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, rightX);
        Rig.Win.Pad->Poll();
    }

    void Button(SDL_GameControllerButton button, bool down)
    {
        Pad.SetButton(button, down);
        Rig.Win.Pad->Poll();
    }

    VirtualPad Pad; // first: SDL outlives the window's pad
    DriveRig Rig;
};
} // namespace

Q_DECLARE_METATYPE(SDL_GameControllerButton)

class tst_PadHandlers : public QObject {
    Q_OBJECT
private slots:
    void sticksDriveAsADrag_data();
    void sticksDriveAsADrag();
    void stopAtOnce_data();
    void stopAtOnce();
    void faceButtonsAreABC_data();
    void faceButtonsAreABC();
    void stickHeldByTheMouseIsTheMouses();
    void pointerLeavesThePadsSticksAlone();
    void closingStopsForGood();
    void unpluggedWithTheLinkDownLetsGoOfBoth();
    void backInFrontWithTheCarAwayTellsNoMore();
};

void tst_PadHandlers::sticksDriveAsADrag_data()
{
    QTest::addColumn<QList<int>>("sticks"); // left x, left y, right x
    QTest::addColumn<bool>("oneFinger");
    QTest::addColumn<double>("trim");
    QTest::addColumn<bool>("reverseH");
    QTest::addColumn<bool>("reverseV");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("labels");

    // The steering stays where the start-up release put it (X 0) unless the pad steers.
    QTest::newRow("throttle full forward")
        << QList<int>{0, -32768, 0} << false << 0.0 << false << false << Describe(MoveRecord(0, 100)) << "H:  0 V:100";
    QTest::newRow("throttle full back, Reverse V")
        << QList<int>{0, 32767, 0} << false << 0.0 << false << true << Describe(MoveRecord(0, 100)) << "H:  0 V:100";
    QTest::newRow("throttle half back") << QList<int>{0, 16384, 0} << false << 0.0 << false << false
                                        << Describe(MoveRecord(0, -50)) << "H:  0 V:-50";
    QTest::newRow("throttle at the dead zone's edge")
        << QList<int>{0, -3277, 0} << false << 0.0 << false << false << Describe(MoveRecord(0, 10)) << "H:  0 V: 10";
    QTest::newRow("throttle in the dead zone")
        << QList<int>{3000, -3276, 3000} << false << 0.0 << false << false << QString() << "H:  0 V:  0";
    QTest::newRow("steering full left") << QList<int>{0, 0, -32768} << false << 0.0 << false << false
                                        << Describe(MoveRecord(-100, 0)) << "H:-100 V:  0";
    QTest::newRow("steering full right, trim 20")
        << QList<int>{0, 0, 32767} << false << 20.0 << false << false << Describe(MoveRecord(100, 0)) << "H:100 V:  0";
    QTest::newRow("steering half right, trim -12.7, Reverse H")
        << QList<int>{0, 0, 16384} << false << -12.7 << true << false << Describe(MoveRecord(-38, 0)) << "H:-38 V:  0";
    QTest::newRow("steering at the dead zone's edge, trim 20")
        << QList<int>{0, 0, -3277} << false << 20.0 << false << false << Describe(MoveRecord(10, 0)) << "H: 10 V:  0";
    QTest::newRow("both sticks in one poll, one paced record")
        << QList<int>{0, -16384, 16384} << false << 0.0 << false << false << Describe(MoveRecord(50, 50))
        << "H: 50 V: 50";
    QTest::newRow("one finger: the left stick both ways, trim 20")
        << QList<int>{16384, -16384, 0} << true << 20.0 << false << false << Describe(MoveRecord(70, 50))
        << "H: 70 V: 50";
    QTest::newRow("one finger: full left, Reverse H")
        << QList<int>{-32768, 0, 0} << true << 0.0 << true << false << Describe(MoveRecord(100, 0)) << "H:100 V:  0";
    QTest::newRow("one finger: the right stick steers nothing")
        << QList<int>{0, 0, 32767} << true << 0.0 << false << false << QString() << "H:  0 V:  0";
}

void tst_PadHandlers::sticksDriveAsADrag()
{
    QFETCH(QList<int>, sticks);
    QFETCH(bool, oneFinger);
    QFETCH(double, trim);
    QFETCH(bool, reverseH);
    QFETCH(bool, reverseV);
    QFETCH(QString, expected);
    QFETCH(QString, labels);

    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    p.Rig.SetTrim(trim);
    p.Rig.SetReverse(reverseH, reverseV);
    if (oneFinger)
        w.btnModeClick(w.btnMode);
    DRIVE_SETTLE(p.Rig);

    p.Sticks(sticks[0], sticks[1], sticks[2]);
    DRIVE_FLUSH(p.Rig, sent);
    QCOMPARE(Describe(sent), expected);
    QCOMPARE(w.lHorizontal->text() + u' ' + w.lVertical->text(), labels);
    QCOMPARE(p.Rig.Errors.Messages, QStringList());
}

void tst_PadHandlers::stopAtOnce_data()
{
    QTest::addColumn<int>("ending");
    QTest::newRow("sticks back in the dead zone") << int(BackToTheCentre);
    QTest::newRow("pad unplugged") << int(Unplugged);
    QTest::newRow("another window in front") << int(WindowDeactivated);
}

void tst_PadHandlers::stopAtOnce()
{
    QFETCH(int, ending);

    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    p.Rig.SetTrim(12.7);
    p.Sticks(0, -32768, 16384); // X 50 + 12, Y 100
    DRIVE_FLUSH(p.Rig, driving);
    QCOMPARE(Describe(driving), Describe(MoveRecord(62, 100)));
    // The knobs follow the pad: the throttle's in the middle of its width, near the top.
    QCOMPARE(BoundsF(w.lPos2).x(), ThrottleKnobCentred.x());
    QVERIFY(BoundsF(w.lPos2).y() < ThrottleKnobCentred.y() - 150);
    QVERIFY(BoundsF(w.lPos).x() > SteeringKnobCentred.x() + 100);
    QCOMPARE(BoundsF(w.lPos).y(), SteeringKnobCentred.y());

    QWidget other;
    switch (ending) {
    case BackToTheCentre:
        p.Sticks(2000, -3000, 3276);
        break;
    case Unplugged:
        p.Pad.Detach();
        w.Pad->Poll();
        break;
    case WindowDeactivated:
        other.setWindowTitle(QStringLiteral("Another program"));
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        break;
    }
    // Sent by the releases themselves, not paced: the steering first, then the throttle.
    QVERIFY(!w.HeldH && !w.HeldV);
    QVERIFY2(!w.TimerMove->Enabled(), "the stop waits for no pacing tick");
    DRIVE_FLUSH(p.Rig, stop);
    QCOMPARE(Describe(stop), Describe({MoveRecord(12, 100), MoveRecord(12, 0)}));
    QCOMPARE(BoundsF(w.lPos).topLeft(), SteeringKnobCentred);
    QCOMPARE(BoundsF(w.lPos2).topLeft(), ThrottleKnobCentred);
    QCOMPARE(w.lHorizontal->text() + u' ' + w.lVertical->text(), QStringLiteral("H: 12 V:  0"));

    if (ending == WindowDeactivated) {
        // The pad is not heard until the window is in front again.
        p.Sticks(0, 32767, 0);
        p.Button(SDL_CONTROLLER_BUTTON_A, true);
        DRIVE_FLUSH(p.Rig, ignored);
        QCOMPARE(Describe(ignored), QString());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Pad->Poll();
        DRIVE_FLUSH(p.Rig, back);
        QCOMPARE(Describe(back), Describe(MoveRecord(12, -100)));
    }
    QCOMPARE(p.Rig.Errors.Messages, QStringList());
}

void tst_PadHandlers::faceButtonsAreABC_data()
{
    QTest::addColumn<SDL_GameControllerButton>("button");
    QTest::addColumn<int>("tag"); // 0: no record
    QTest::newRow("bottom is A") << SDL_CONTROLLER_BUTTON_A << 1;
    QTest::newRow("right is B") << SDL_CONTROLLER_BUTTON_B << 2;
    QTest::newRow("left is C") << SDL_CONTROLLER_BUTTON_X << 3;
    QTest::newRow("top is nothing") << SDL_CONTROLLER_BUTTON_Y << 0;
}

void tst_PadHandlers::faceButtonsAreABC()
{
    QFETCH(SDL_GameControllerButton, button);
    QFETCH(int, tag);

    PadWindow p;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    p.Sticks(0, -16384, 0); // driving: Y 50
    DRIVE_SETTLE(p.Rig);

    // Held over several polls: one press, one record; then the last committed record, paced.
    p.Button(button, true);
    p.Button(button, true);
    DRIVE_FLUSH(p.Rig, sent);
    QCOMPARE(Describe(sent), tag ? Describe({Record(ModeButton, 0, 50, tag, 0, 0, 0), MoveRecord(0, 50)}) : QString());
    p.Button(button, false);
    DRIVE_FLUSH(p.Rig, released);
    QCOMPARE(Describe(released), QString());
}

void tst_PadHandlers::stickHeldByTheMouseIsTheMouses()
{
    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    QWindow* window = w.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, InThrottleArea({164, 100})); // Y 85
    DRIVE_SETTLE(p.Rig);

    // The pad's throttle waits for the mouse; its steering goes on.
    p.Sticks(0, 32767, 32767);
    DRIVE_FLUSH(p.Rig, steered);
    QCOMPARE(Describe(steered), Describe(MoveRecord(100, 85)));
    QCOMPARE(w.lVertical->text(), QStringLiteral("V: 85"));

    // Let go by the mouse: stopped at once, then the pad's.
    QTest::mouseRelease(window, Qt::LeftButton, {}, InThrottleArea({164, 100}));
    w.Pad->Poll();
    DRIVE_FLUSH(p.Rig, sent);
    QCOMPARE(Describe(sent), Describe({MoveRecord(100, 0), MoveRecord(100, -100)}));

    // A press takes a stick from the pad.
    QTest::mousePress(window, Qt::LeftButton, {}, InSteeringArea({200, 100})); // X -53
    w.Pad->Poll();
    DRIVE_FLUSH(p.Rig, taken);
    QCOMPARE(Describe(taken), Describe(MoveRecord(-53, -100)));
    QTest::mouseRelease(window, Qt::LeftButton, {}, InSteeringArea({200, 100}));
}

void tst_PadHandlers::pointerLeavesThePadsSticksAlone()
{
    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    QWindow* window = w.windowHandle();
    p.Sticks(0, -16384, 16384);
    DRIVE_SETTLE(p.Rig);
    const QPointF knobH = BoundsF(w.lPos).topLeft();

    // Hovering over a stick area does not move the pad's stick; crossing the backdrop, which lets
    // go of the sticks a pointer held, does not let go of the pad's.
    QTest::mouseMove(window, InSteeringArea({100, 100}));
    QTest::mouseMove(window, InThrottleArea({164, 400}));
    QTest::mouseMove(window, QPoint(340, 20));
    DRIVE_FLUSH(p.Rig, sent);
    QCOMPARE(Describe(sent), QString());
    QVERIFY(w.HeldH && w.HeldV);
    QCOMPARE(BoundsF(w.lPos).topLeft(), knobH);
    QCOMPARE(w.lHorizontal->text() + u' ' + w.lVertical->text(), QStringLiteral("H: 50 V: 50"));
}

void tst_PadHandlers::closingStopsForGood()
{
    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    p.Sticks(0, -32768, 0);
    DRIVE_SETTLE(p.Rig);
    QVERIFY(w.close());
    // The pad, still pushed, is not heard by a closed window.
    w.Pad->Poll();
    DRIVE_FLUSH(p.Rig, sent);
    QCOMPARE(Describe(sent), Describe(MoveRecord(0, 0)));
}

void tst_PadHandlers::unpluggedWithTheLinkDownLetsGoOfBoth()
{
    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    p.Sticks(0, -32768, 32767);
    DRIVE_SETTLE(p.Rig);
    p.Rig.LinkToRefusingPort();
    w.LinkSocket->Disconnect();
    p.Pad.Detach();
    w.Pad->Poll();
    // The steering's stop could not be sent; the throttle was let go all the same, and is the
    // pointer's again (a stick left to a pad that is gone would be no one's to release).
    QVERIFY(!w.HeldH && !w.HeldV);
    QVERIFY(!w.Drive.PadHeldH && !w.Drive.PadHeldV);
    QCOMPARE(w.lVertical->text(), QStringLiteral("V:  0"));
    QCOMPARE(p.Rig.Errors.Messages.size(), 1);
}

void tst_PadHandlers::backInFrontWithTheCarAwayTellsNoMore()
{
    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    DRIVE_SETTLE(p.Rig);
    p.Rig.LinkToRefusingPort();
    w.LinkSocket->Disconnect();
    // A push tries the link, and its failure is told.
    p.Sticks(0, -32768, 0);
    QTRY_COMPARE(p.Rig.Errors.Messages.size(), 1);
    QTRY_VERIFY(!w.TimerMove->Enabled());

    // The box took the window's place in front (here another window does), and the window comes
    // back with the thumb still on the stick: the pad takes its stick again, but no hand pushed
    // anew, so the link is not tried again and nothing more is told.
    {
        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Pad->Poll();
    QVERIFY(w.HeldV && w.Drive.PadHeldV);
    QTRY_VERIFY(!w.TimerMove->Enabled());
    QCOMPARE(p.Rig.Errors.Messages.size(), 1);

    // The car is back: the let-go goes unsaid while the link is down, and a new push reaches it.
    p.Rig.LinkToReceiver();
    p.Sticks(0, 0, 0);
    p.Sticks(0, -16384, 0);
    DRIVE_FLUSH(p.Rig, sent);
    QCOMPARE(Describe(sent), Describe(MoveRecord(0, 50)));
    QCOMPARE(p.Rig.Errors.Messages.size(), 1);
}

QTEST_MAIN(tst_PadHandlers)
#include "tst_padhandlers.moc"

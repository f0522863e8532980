// Driving the real window with a game pad: a virtual pad of SDL's in this process, waking the
// window through a pipe as a real pad's device would, the window shown and active, its records
// at a loopback receiver. The pad's sticks give the records a drag gives (trim, clamp and full
// lock, reversal, one-finger mode, the dead zone), its face buttons are A, B and C and a tap
// between two reads counts, a stick the mouse holds is the mouse's, and every way the pad stops
// driving (back to the centre, unplugged, another window in front) sends the stop at once: on
// X11 at the server's own focus-out, before Qt's activation change.
#include "tests/drive/DriveRig.h"

#include "platform/pad/GamePad.h"
#include "platform/widgets/Shapes.h"
#include "platform/widgets/WindowFocus.h"
#include "tests/shared/VirtualPad.h"

#include <QGuiApplication>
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

// The main window in front, or behind another, waited for as Qt Test's own wait does where it can
// (Wayland's plugin cannot say when a window became active, so qWaitForWindowActive fails there),
// and told so by the window's focus watch, which the pad follows: on Wayland the watch hears of it
// a turn of the event loop after isActiveWindow() says so.
bool WaitInFront(TfrmMain& window)
{
    return QTest::qWaitFor([&] { return window.isActiveWindow() && window.Focus->Focused(); });
}
bool WaitBehind(QWidget& other, TfrmMain& window)
{
    return QTest::qWaitFor([&] { return other.isActiveWindow() && !window.Focus->Focused(); });
}

// The window with a virtual pad plugged in after it started, shown, active, the setup panel
// closed; the pad wakes it through its pipe.
class PadWindow {
public:
    bool Ready()
    {
        if (!Pad.Attach() || !Rig.Show())
            return false;
        Rig.Win.Pad->OpenWake = [this](const char*) { return Pad.WakeDescriptor(); };
        Rig.Win.activateWindow();
        if (!WaitInFront(Rig.Win))
            return false;
        Rig.Win.Pad->Poll();
        return Rig.Win.Pad->Attached() && Rig.Win.Pad->WakesByItself();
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

// Sees Qt's activation change of a window that lost it, and whether the window's sticks had been
// let go by then.
class ActivationWatch : public QObject {
public:
    explicit ActivationWatch(TfrmMain& window) : FWindow(window) { window.installEventFilter(this); }
    bool Seen = false;
    bool ReleasedBefore = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange && !FWindow.isActiveWindow() && !Seen) {
            Seen = true;
            ReleasedBefore = !FWindow.HeldH && !FWindow.HeldV;
        }
        return false;
    }

private:
    TfrmMain& FWindow;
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
    void tapBetweenTwoReads_data();
    void tapBetweenTwoReads();
    void wokenByThePadItself();
    void focusLossAtTheWindowSystemsWord_data();
    void focusLossAtTheWindowSystemsWord();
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
    QTest::newRow("throttle out of the dead zone, at its way out")
        << QList<int>{0, -4260, 0} << false << 0.0 << false << false << Describe(MoveRecord(0, 13)) << "H:  0 V: 13";
    QTest::newRow("throttle resting between the dead zone's way in and way out")
        << QList<int>{3000, -4000, 3000} << false << 0.0 << false << false << QString() << "H:  0 V:  0";
    QTest::newRow("steering full left") << QList<int>{0, 0, -32768} << false << 0.0 << false << false
                                        << Describe(MoveRecord(-100, 0)) << "H:-100 V:  0";
    QTest::newRow("steering full right, trim 20")
        << QList<int>{0, 0, 32767} << false << 20.0 << false << false << Describe(MoveRecord(100, 0)) << "H:100 V:  0";
    // Full lock on the side the trim leans away from, as a drag into the margin reaches it.
    QTest::newRow("steering full left, trim 20")
        << QList<int>{0, 0, -32768} << false << 20.0 << false << false << Describe(MoveRecord(-100, 0)) << "H:-100 V:  0";
    QTest::newRow("steering full right, trim -20, Reverse H")
        << QList<int>{0, 0, 32767} << false << -20.0 << true << false << Describe(MoveRecord(-100, 0)) << "H:-100 V:  0";
    QTest::newRow("steering full left, trim -20, Reverse H")
        << QList<int>{0, 0, -32768} << false << -20.0 << true << false << Describe(MoveRecord(100, 0)) << "H:100 V:  0";
    QTest::newRow("steering half right, trim -12.7, Reverse H")
        << QList<int>{0, 0, 16384} << false << -12.7 << true << false << Describe(MoveRecord(-38, 0)) << "H:-38 V:  0";
    QTest::newRow("steering out of the dead zone, trim 20")
        << QList<int>{0, 0, -4260} << false << 20.0 << false << false << Describe(MoveRecord(7, 0)) << "H:  7 V:  0";
    QTest::newRow("both sticks in one poll, one paced record")
        << QList<int>{0, -16384, 16384} << false << 0.0 << false << false << Describe(MoveRecord(50, 50))
        << "H: 50 V: 50";
    QTest::newRow("one finger: the left stick both ways, trim 20")
        << QList<int>{16384, -16384, 0} << true << 20.0 << false << false << Describe(MoveRecord(70, 50))
        << "H: 70 V: 50";
    QTest::newRow("one finger: full left, Reverse H")
        << QList<int>{-32768, 0, 0} << true << 0.0 << true << false << Describe(MoveRecord(100, 0)) << "H:100 V:  0";
    QTest::newRow("one finger: full left, trim 20")
        << QList<int>{-32768, 0, 0} << true << 20.0 << false << false << Describe(MoveRecord(-100, 0)) << "H:-100 V:  0";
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
        QVERIFY(WaitBehind(other, w));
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
        // The other window goes (a Wayland compositor lets no window take the focus by itself).
        other.close();
        w.activateWindow();
        QVERIFY(WaitInFront(w));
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

void tst_PadHandlers::tapBetweenTwoReads_data()
{
    QTest::addColumn<QList<int>>("taps"); // SDL's buttons, each a press and its release
    QTest::addColumn<QList<int>>("tags"); // the button records that go out, in order
    QTest::newRow("A") << QList<int>{SDL_CONTROLLER_BUTTON_A} << QList<int>{1};
    QTest::newRow("B and C, between the same two reads")
        << QList<int>{SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X} << QList<int>{2, 3};
    QTest::newRow("A twice") << QList<int>{SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_A} << QList<int>{1, 1};
    QTest::newRow("the top button") << QList<int>{SDL_CONTROLLER_BUTTON_Y} << QList<int>{};
}

void tst_PadHandlers::tapBetweenTwoReads()
{
    QFETCH(QList<int>, taps);
    QFETCH(QList<int>, tags);

    PadWindow p;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    p.Sticks(0, -16384, 0); // driving: Y 50
    DRIVE_SETTLE(p.Rig);

    // Pressed and let go again before the window reads the pad: the press is in SDL's queue.
    for (const int button : taps)
        p.Pad.Tap(SDL_GameControllerButton(button));
    p.Rig.Win.Pad->Poll();
    std::vector<PackRec> expected;
    for (const int tag : tags)
        expected.push_back(Record(ModeButton, 0, 50, tag, 0, 0, 0));
    if (!tags.isEmpty())
        expected.push_back(MoveRecord(0, 50)); // the last committed record, paced after the pause
    DRIVE_FLUSH(p.Rig, sent);
    QCOMPARE(Describe(sent), Describe(expected));
}

void tst_PadHandlers::wokenByThePadItself()
{
    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    DRIVE_SETTLE(p.Rig);

    // No read asked for: the pad's own descriptor wakes the window, for a push and for a tap.
    p.Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -16384);
    QTRY_VERIFY(w.Drive.Throttle.HeldBy(StickInput::Pad));
    DRIVE_FLUSH(p.Rig, pushed);
    QCOMPARE(Describe(pushed), Describe(MoveRecord(0, 50)));
    const std::size_t before = p.Rig.Receiver.Records().size();
    p.Pad.Tap(SDL_CONTROLLER_BUTTON_B);
    QTRY_VERIFY(p.Rig.Receiver.Records().size() > before);
    DRIVE_FLUSH(p.Rig, tapped);
    QCOMPARE(Describe(tapped), Describe({Record(ModeButton, 0, 50, 2, 0, 0, 0), MoveRecord(0, 50)}));
    p.Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    QTRY_VERIFY(!w.HeldV);
    DRIVE_FLUSH(p.Rig, released);
    QCOMPARE(Describe(released), Describe(Record(ModeMove, 0, 0, 2, 0, 0, 0)));
}

void tst_PadHandlers::focusLossAtTheWindowSystemsWord_data()
{
    QTest::addColumn<QString>("after"); // what the pad does right after the switch
    QTest::newRow("nothing") << QString();
    QTest::newRow("a full push back, before the switch's event is read") << QStringLiteral("push");
    QTest::newRow("a tap of A, before the switch's event is read") << QStringLiteral("tap");
}

void tst_PadHandlers::focusLossAtTheWindowSystemsWord()
{
    QFETCH(QString, after);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("the window system's own focus-out is X11's; elsewhere Qt's activation change is the word");

    PadWindow p;
    TfrmMain& w = p.Rig.Win;
    QVERIFY2(p.Ready(), "the window took the virtual pad, shown and active");
    p.Sticks(0, -32768, 0);
    DRIVE_SETTLE(p.Rig);
    QWidget other;
    other.resize(200, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QVERIFY2(w.Focus->Focused(), "the window still holds the focus before the switch");
    ActivationWatch watch(w);

    // The switch goes to the X server; nothing of its answer has been read when the pad acts.
    other.activateWindow();
    if (after == QLatin1String("push"))
        p.Sticks(0, 32767, 0);
    else if (after == QLatin1String("tap")) {
        p.Pad.Tap(SDL_CONTROLLER_BUTTON_A);
        w.Pad->Poll();
    }
    QTRY_VERIFY(!w.HeldV);
    // Qt's own word came later, and found the stick let go already.
    QTRY_VERIFY(watch.Seen);
    QVERIFY(watch.ReleasedBefore);
    // The stop alone: the push and the tap after the switch are not the car's.
    DRIVE_FLUSH(p.Rig, sent);
    QCOMPARE(Describe(sent), Describe(MoveRecord(0, 0)));
    QCOMPARE(p.Rig.Errors.Messages, QStringList());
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
    QVERIFY(!w.Drive.Steering.HeldBy(StickInput::Pad) && !w.Drive.Throttle.HeldBy(StickInput::Pad));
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
        QVERIFY(WaitBehind(other, w));
    }
    w.activateWindow();
    QVERIFY(WaitInFront(w));
    w.Pad->Poll();
    QVERIFY(w.Drive.Throttle.HeldBy(StickInput::Pad));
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

// The two sticks in the window: the handlers read the setup panel and the mode button, place
// the knobs, set the labels, and their records reach the car through the pacing and the link
// (also when the link fails). The values themselves are tabled in tst_stickmapping.
#include "tests/drive/DriveRig.h"

#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

namespace {
// The data rows carry these as int and the tests branch on them to choose the handler and the
// control to check. OneFinger is not a third area: it stands for the throttle area after a click
// on the mode button, when one press gives both axes.
enum Stick { Steering, Throttle, OneFinger };
enum WindowHandler { OverBackground, Resize, TouchOffTheSticks };
// Ways in which the left button can come up away from the steering area that it pressed. In the
// last one another button comes up first, which must not count as the left one.
enum LeftButtonUp { OverAButton, OverTheOtherStick, LostRelease, RightButtonFirst };

// Window positions of the layout: LayoutV at (0, 48), LayoutH at (352, 304).
QPoint InThrottleArea(QPointF local)
{
    // Adds the area's origin and rounds to whole pixels, so the local point (164, 100) becomes the
    // window point (164, 148). If the layout moves, this offset and the one for the steering area
    // must move with it.
    return (local + QPointF(0, 48)).toPoint();
}
QPoint InSteeringArea(QPointF local)
{
    // The local point (400, 150) becomes (752, 454) in the window.
    return (local + QPointF(352, 304)).toPoint();
}
} // namespace

// Checks the stick handlers at three depths: the window's own state (held flags, knobs, labels,
// the two records), the records that a local receiver gets, and the errors reported. Most tests
// call the handlers directly with area coordinates, while those about the mouse show the window
// and send it events, so that the routing to the areas is covered too. Each test and data row
// builds a new window, so no trim, mode or held stick carries over. Tests that look at the link
// settle it first where earlier records would blur the result, then flush and compare.
class tst_StickHandlers : public QObject {
    Q_OBJECT
private slots:
    void handlersReadTheControls_data();
    void handlersReadTheControls();
    void knobFollowsPointerAndCentresOnRelease();
    void steeringRelease_data();
    void steeringRelease();
    void oneFingerThrottleReleaseCentresBothAxes_data();
    void oneFingerThrottleReleaseCentresBothAxes();
    void eachStickKeepsTheOtherAxis();
    void inertInput_data();
    void inertInput();
    void releaseRunsInFull_data();
    void releaseRunsInFull();
    void windowHandlersReleaseBoth_data();
    void windowHandlersReleaseBoth();
    void burstOfMovesSendsLatestOnce();
    void moveAndReleaseWithinPeriodSendReleaseTwice();
    void noLinkNoTrafficNoMessage();
    void failedPacedSendIsNotRetried();
    void failedReleaseSendLeavesItsEffects_data();
    void failedReleaseSendLeavesItsEffects();
    void mouseMoveAfterPressGoesToAreaUnderPointer();
    void leftButtonUpReleasesMouseArmedStick_data();
    void leftButtonUpReleasesMouseArmedStick();
    void closingSendsTheHeldSticksStop_data();
    void closingSendsTheHeldSticksStop();
    void endWithoutCloseSendsTheHeldSticksStop();
    void mouseMoveOverBackgroundReleasesBoth();
};

// Each row is one press on a new window. The expected numbers come from the distance to the area's
// middle, with the trim added for steering and the reversal applied at the end.
void tst_StickHandlers::handlersReadTheControls_data()
{
    QTest::addColumn<int>("stick");
    QTest::addColumn<float>("pos"); // x for steering and one-finger, y for throttle
    QTest::addColumn<double>("trim");
    QTest::addColumn<bool>("reverse"); // the stick's own reversal; the other one is set opposite
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("label");

    // The track bar, the right check box, the mode button and the area's own size.
    QTest::newRow("steering: trim and Reverse H") << int(Steering) << 320.5f << 12.7 << true << -12 << "H:-12";
    // The left edge reads -142 before the trim, beyond full lock. Adding 50 gives -92 and the
    // reversal makes it 92. Limiting the reading to -100 before the trim would give 50 instead, so
    // this row fixes the order of the steps.
    QTest::newRow("steering: reversal after the clamp") << int(Steering) << 0.0f << 50.0 << true << 92 << "H: 92";
    // The same margin on the other side: 142 less a trim of 100 leaves 42.
    QTest::newRow("steering: right edge") << int(Steering) << 640.0f << -100.0 << false << 42 << "H: 42";
    QTest::newRow("throttle: Reverse V") << int(Throttle) << 100.0f << 0.0 << true << -85 << "V:-85";
    // A trim of 40 is set and must not show: y 300 lies 51.5 below the middle of the 497 high
    // area, which reads -29 with or without it.
    QTest::newRow("throttle: no trim") << int(Throttle) << 300.0f << 40.0 << false << -29 << "V:-29";
    // The one-finger stick has its own, steeper steering scale: the left edge reads -166, and a
    // trim of 100 leaves -66. The wide steering area reads -142 at its edge.
    QTest::newRow("one finger: trim") << int(OneFinger) << 0.0f << 100.0 << false << -66 << "H:-66";
    QTest::newRow("one finger: Reverse H") << int(OneFinger) << 200.0f << 0.0 << true << -35 << "H:-35";
}

// Runs without a link, because what is checked is the record that the press commits in the window,
// not its way to the car.
void tst_StickHandlers::handlersReadTheControls()
{
    QFETCH(int, stick);
    QFETCH(float, pos);
    QFETCH(double, trim);
    QFETCH(bool, reverse);
    QFETCH(int, expected);
    QFETCH(QString, label);

    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    rig.SetTrim(trim);
    switch (stick) {
    case Steering:
        // The throttle's reversal is set to the opposite, so a handler that read the wrong check
        // box would give the wrong sign.
        rig.SetReverse(reverse, !reverse);
        w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, 0, pos, 100);
        QCOMPARE(w.PendingPack.X, expected);
        QCOMPARE(w.lHorizontal->text(), label);
        break;
    case Throttle:
        rig.SetReverse(!reverse, reverse);
        w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, pos);
        QCOMPARE(w.PendingPack.Y, expected);
        QCOMPARE(w.lVertical->text(), label);
        break;
    case OneFinger:
        rig.SetReverse(reverse, !reverse);
        // The click has to come before the press, since the mode decides whether a press on the
        // throttle area steers as well.
        w.btnModeClick(w.btnMode);
        w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, pos, 248);
        QCOMPARE(w.PendingPack.X, expected);
        // The press at y 248 is half a pixel above the middle at 248.5. That is about 0.3 % of
        // full throttle and is cut to 0.
        QCOMPARE(w.PendingPack.Y, 0);
        QCOMPARE(w.lHorizontal->text(), label);
        break;
    }
    QCOMPARE(w.PendingPack.mode, ModeMove);
    // The handler works in CurrentPack and commits to PendingPack, so after a complete press the
    // two must agree.
    QCOMPARE(Describe(w.CurrentPack), Describe(w.PendingPack));
    QVERIFY2(w.TimerMove->Enabled(), "a move arms the pacing timer");
}

void tst_StickHandlers::knobFollowsPointerAndCentresOnRelease()
{
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    // The start-up resize centred both knobs: the middle of the 50 x 1 stroke on the area's middle.
    QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(295.5, 116));
    // The throttle area is 329 by 497, so its middle is (164.5, 248.5). Less half of the 50 x 1
    // stroke, (25, 0.5), the knob's corner is at (139.5, 248).
    QCOMPARE(BoundsF(w.lPos2).topLeft(), QPointF(139.5, 248));

    w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, 0, 400.25f, 100);
    // The pointer less half the stroke: 400.25 - 25 = 375.25 and 100 - 0.5 = 99.5. The quarter
    // pixel must survive, so positions are not rounded.
    QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(375.25, 99.5));
    // The knob is not limited to the area.
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, -30, 600);
    QCOMPARE(BoundsF(w.lPos2).topLeft(), QPointF(-55, 599.5));

    // The release position (0, 0) is far from the middle on purpose: a release centres the knob
    // and takes no account of where the pointer is.
    w.LayoutHMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    w.LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(295.5, 116));
    QCOMPARE(BoundsF(w.lPos2).topLeft(), QPointF(139.5, 248));
}

void tst_StickHandlers::steeringRelease_data()
{
    QTest::addColumn<double>("trim");
    QTest::addColumn<bool>("reverseH");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("label");
    // The released value is what a centred stick sends: the trim cut toward zero, reversed
    // with the steering.
    QTest::newRow("trim 12.7") << 12.7 << false << 12 << "H: 12";
    QTest::newRow("trim 12.7 reversed") << 12.7 << true << -12 << "H:-12";
    QTest::newRow("trim -12.7") << -12.7 << false << -12 << "H:-12";
    // A trim of -100 is the widest read-out, four characters after the colon where the other
    // values are padded to three.
    QTest::newRow("trim -100") << -100.0 << false << -100 << "H:-100";
}

void tst_StickHandlers::steeringRelease()
{
    QFETCH(double, trim);
    QFETCH(bool, reverseH);
    QFETCH(int, expected);
    QFETCH(QString, label);

    DriveRig rig;
    TfrmMain& w = rig.Win;
    rig.SetTrim(trim);
    rig.SetReverse(reverseH, false);
    // The throttle is held during the steering release, so the record sent must still carry its 85
    // and not a zero.
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 100); // Y 85
    // At x 600 the steering is at full lock, far from each released value, so a release that left
    // the steering as it was would be noticed.
    w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, 0, 600, 100);
    // Lets the records of the two presses go out first. Without this the flush below could collect
    // them too, and the comparison expects the release alone.
    DRIVE_SETTLE(rig);
    w.LayoutHMouseUp(nullptr, TMouseButton::mbLeft, 0, 600, 100);
    QVERIFY(!w.HeldH);
    QCOMPARE(w.lHorizontal->text(), label);
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({MoveRecord(expected, 85)}));
}

void tst_StickHandlers::oneFingerThrottleReleaseCentresBothAxes_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<double>("trim");
    QTest::addColumn<bool>("reverseH");
    QTest::addColumn<int>("steered");
    QTest::addColumn<int>("released");
    // The release sends what a centred one-finger stick sends (the trim, reversed with the
    // steering), and the steering read-out shows it, in either mode afterwards.
    QTest::newRow("full right, no trim") << 264.0f << 0.0 << false << 100 << 0;
    // x 200 is 35.5 right of the middle and reads 35 on the one-finger scale. With the trim that
    // is 55, and the release leaves just the trim, 20.
    QTest::newRow("trim 20") << 200.0f << 20.0 << false << 55 << 20;
    // 35 + 12 = 47, reversed to -47. The release reverses the trim alone, giving -12.
    QTest::newRow("trim 12, Reverse H") << 200.0f << 12.0 << true << -47 << -12;
}

void tst_StickHandlers::oneFingerThrottleReleaseCentresBothAxes()
{
    QFETCH(float, x);
    QFETCH(double, trim);
    QFETCH(bool, reverseH);
    QFETCH(int, steered);
    QFETCH(int, released);

    DriveRig rig;
    TfrmMain& w = rig.Win;
    rig.SetTrim(trim);
    rig.SetReverse(reverseH, false);
    w.btnModeClick(w.btnMode);
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, x, 100); // Y 85
    QCOMPARE(w.lHorizontal->text(), SteeringReadOut(steered));
    // Takes the press's record off the wire before the release, so that the second flush holds the
    // release and nothing else.
    DRIVE_FLUSH(rig, moves);
    QCOMPARE(Describe(moves), Describe({MoveRecord(steered, 85)}));

    w.LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    QCOMPARE(w.lHorizontal->text(), SteeringReadOut(released));
    QCOMPARE(w.lVertical->text(), QStringLiteral("V:  0"));
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({MoveRecord(released, 0)}));
    // A centred one-finger stick sends the same.
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, float(BoundsF(w.LayoutV).width() / 2), 248);
    // Pressing the exact middle must give the value that the release gave. Otherwise the car's
    // wheels would twitch between letting go and touching the centre again.
    QCOMPARE(w.PendingPack.X, released);
    w.LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    // Going back to two-finger mode must leave the steering read-out at the released value and not
    // reset it to zero.
    w.btnModeClick(w.btnMode);
    QCOMPARE(w.lHorizontal->text(), SteeringReadOut(released));
}

// Both sticks write into one shared record, so each handler may change its own axis and must leave
// the other as it is. The presses and moves alternate to catch a handler that rebuilds the whole
// record.
void tst_StickHandlers::eachStickKeepsTheOtherAxis()
{
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 100);
    w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, 0, 400, 100);
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(35, 85)));
    // The shift state is 0, with no button reported, and the move still counts: the handler goes
    // by the held flag that the press set.
    w.LayoutVMouseMove(nullptr, 0, 164, 300);
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(35, -29)));
    w.LayoutHMouseMove(nullptr, 0, 200, 100);
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(-53, -29)));
}

void tst_StickHandlers::inertInput_data()
{
    QTest::addColumn<int>("stick");
    QTest::addColumn<int>("button"); // -1: a move without any press
    QTest::newRow("steering move unpressed") << int(Steering) << -1;
    QTest::newRow("throttle move unpressed") << int(Throttle) << -1;
    QTest::newRow("steering right press") << int(Steering) << int(TMouseButton::mbRight);
    QTest::newRow("throttle right press") << int(Throttle) << int(TMouseButton::mbRight);
    QTest::newRow("throttle middle press") << int(Throttle) << int(TMouseButton::mbMiddle);
}

// Takes a copy of everything a press or move could change, sends one input that must be ignored,
// and compares all of it afterwards.
void tst_StickHandlers::inertInput()
{
    QFETCH(int, stick);
    QFETCH(int, button);

    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    w.CurrentPack.data = 7; // marks the working record, which must stay untouched
    const PackRec current = w.CurrentPack;
    const PackRec pending = w.PendingPack;
    const QPointF knobH = BoundsF(w.lPos).topLeft();
    const QPointF knobV = BoundsF(w.lPos2).topLeft();
    if (stick == Steering) {
        // The move claims that the left button is down, but no press has armed the stick. The
        // claim alone must not steer, or a button pressed elsewhere and dragged in would drive the
        // car.
        if (button < 0)
            w.LayoutHMouseMove(nullptr, ssLeft, 400, 100);
        else
            w.LayoutHMouseDown(nullptr, TMouseButton(button), 0, 400, 100);
    } else {
        if (button < 0)
            w.LayoutVMouseMove(nullptr, ssLeft, 164, 100);
        else
            w.LayoutVMouseDown(nullptr, TMouseButton(button), 0, 164, 100);
    }
    QVERIFY(!w.HeldH && !w.HeldV);
    QCOMPARE(Describe(w.CurrentPack), Describe(current));
    QCOMPARE(Describe(w.PendingPack), Describe(pending));
    QCOMPARE(BoundsF(w.lPos).topLeft(), knobH);
    QCOMPARE(BoundsF(w.lPos2).topLeft(), knobV);
    QCOMPARE(w.lHorizontal->text(), QStringLiteral("H:  0"));
    QCOMPARE(w.lVertical->text(), QStringLiteral("V:  0"));
    QVERIFY2(!w.TimerMove->Enabled(), "nothing may arm the pacing timer");
}

void tst_StickHandlers::releaseRunsInFull_data()
{
    QTest::addColumn<int>("stick");
    QTest::addColumn<int>("button");
    QTest::newRow("steering left") << int(Steering) << int(TMouseButton::mbLeft);
    QTest::newRow("steering right") << int(Steering) << int(TMouseButton::mbRight);
    QTest::newRow("throttle right") << int(Throttle) << int(TMouseButton::mbRight);
}

// A release has no guard on the held flag or on the button, unlike a press, which takes just the
// left button. Each row expects the full effect of a release from a stick at rest.
void tst_StickHandlers::releaseRunsInFull()
{
    QFETCH(int, stick);
    QFETCH(int, button);

    // A stick that was never pressed: the release still centres, commits, labels and sends.
    DriveRig rig;
    TfrmMain& w = rig.Win;
    rig.SetTrim(12.7);
    // Gives the throttle a value without pressing it, which would arm the timer. The steering
    // release has to keep this 40 and the throttle release has to clear it.
    w.CurrentPack.Y = w.PendingPack.Y = 40;
    // Moves the knobs off their middles, where the start-up resize put them, so that the centring
    // can be seen.
    SetPositionF(w.lPos, QPointF(1, 2));
    SetPositionF(w.lPos2, QPointF(1, 2));
    w.lVertical->setText(QStringLiteral("V: 40"));
    if (stick == Steering) {
        w.LayoutHMouseUp(nullptr, TMouseButton(button), 0, 5, 5);
        QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(295.5, 116));
        QCOMPARE(w.lHorizontal->text(), QStringLiteral("H: 12"));
    } else {
        w.LayoutVMouseUp(nullptr, TMouseButton(button), 0, 5, 5);
        QCOMPARE(BoundsF(w.lPos2).topLeft(), QPointF(139.5, 248));
        QCOMPARE(w.lVertical->text(), QStringLiteral("V:  0"));
    }
    QVERIFY2(!w.TimerMove->Enabled(), "a release does not arm the pacing timer");
    // A steering release sends the trim 12.7 cut to 12 and keeps the throttle. A throttle release
    // in two-finger mode leaves X at 0, so the trim does not enter there.
    const PackRec expected = stick == Steering ? MoveRecord(12, 40) : MoveRecord(0, 0);
    QCOMPARE(Describe(w.PendingPack), Describe(expected));
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({expected}));
}

void tst_StickHandlers::windowHandlersReleaseBoth_data()
{
    QTest::addColumn<int>("handler");
    QTest::addColumn<bool>("oneFinger");
    QTest::addColumn<bool>("reverseH");
    QTest::newRow("pointer over background, two fingers") << int(OverBackground) << false << false;
    QTest::newRow("pointer over background, one finger") << int(OverBackground) << true << false;
    QTest::newRow("resize, two fingers") << int(Resize) << false << false;
    QTest::newRow("resize, one finger") << int(Resize) << true << false;
    QTest::newRow("touch off the sticks, two fingers") << int(TouchOffTheSticks) << false << false;
    // A released steering stick sends what a centred one sends, reversal included.
    QTest::newRow("pointer over background, two fingers, Reverse H") << int(OverBackground) << false << true;
    QTest::newRow("resize, one finger, Reverse H") << int(Resize) << true << true;
    QTest::newRow("touch off the sticks, two fingers, Reverse H") << int(TouchOffTheSticks) << false << true;
    QTest::newRow("touch off the sticks, one finger, Reverse H") << int(TouchOffTheSticks) << true << true;
}

// Holds both sticks, then calls one of the window's handlers that let go of them, and checks that
// two records leave in a fixed order.
void tst_StickHandlers::windowHandlersReleaseBoth()
{
    QFETCH(int, handler);
    QFETCH(bool, oneFinger);
    QFETCH(bool, reverseH);

    DriveRig rig;
    TfrmMain& w = rig.Win;
    rig.SetTrim(20);
    rig.SetReverse(reverseH, false);
    if (oneFinger)
        w.btnModeClick(w.btnMode);
    w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, 0, 400, 100);
    // In one-finger mode this press steers too. x 165 is half a pixel from the middle, so it adds
    // nothing to the trim, and X is already the released value.
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 165, 100); // Y 85
    DRIVE_SETTLE(rig);
    switch (handler) {
    case OverBackground:
        w.FormMouseMove(&w, 0, 340, 20);
        break;
    case Resize:
        w.FormResize(&w);
        break;
    case TouchOffTheSticks:
        w.FrameSetup->setVisible(false);
        w.FormTouch(&w, {TTouch{0, QPointF(340, 20), TTouchAction::Down}}, TTouchAction::Down);
        break;
    }
    QVERIFY(!w.HeldH && !w.HeldV);
    DRIVE_FLUSH(rig, sent);
    // Steering release first; the throttle release takes its X, and in one-finger mode centres
    // the steering to the same value.
    const int released = reverseH ? -20 : 20;
    // The order shows in the records: the first still has the throttle's 85, the second has 0.
    // Letting go of the throttle first in two-finger mode would send the old steering, 55 without
    // reversal, in the first record.
    QCOMPARE(Describe(sent), Describe({MoveRecord(released, 85), MoveRecord(released, 0)}));
    QCOMPARE(w.lHorizontal->text(), SteeringReadOut(released));
    QCOMPARE(w.lVertical->text(), QStringLiteral("V:  0"));
}

void tst_StickHandlers::burstOfMovesSendsLatestOnce()
{
    DriveRig rig;
    TfrmMain& w = rig.Win;
    // No event is processed during the burst, so it lies within one timer period.
    w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, 0, 0, 100);
    for (float x : {100.0f, 200.0f, 545.0f, 400.0f})
        w.LayoutHMouseMove(nullptr, ssLeft, x, 100);
    // The timer can fire only once events are processed, which starts here. It sends the record as
    // it stands then, from the last move: x 400 reads 35.
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({MoveRecord(35, 0)}));
    QVERIFY(rig.Errors.Messages.isEmpty());
}

void tst_StickHandlers::moveAndReleaseWithinPeriodSendReleaseTwice()
{
    DriveRig rig;
    TfrmMain& w = rig.Win;
    // The link open, as while driving: records that wait for a connect give way to newer moves.
    DRIVE_SETTLE(rig);
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 100);
    w.LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 164, 100);
    // At once, and again when the timer that the move armed fires; the move itself never goes out.
    DRIVE_FLUSH(rig, sent);
    // The release sends its record directly and leaves the timer running. When the timer fires it
    // sends the pending record, which the release has already overwritten with zeros, so the car
    // gets the stop twice and not the 85.
    QCOMPARE(Describe(sent), Describe({MoveRecord(0, 0), MoveRecord(0, 0)}));
}

// Goes through presses, a release of both sticks and a button click without a link, then connects
// and checks that none of it reaches the car late.
void tst_StickHandlers::noLinkNoTrafficNoMessage()
{
    // The car's port on the address in the panel: a window that linked up before Connect was
    // pressed would reach it.
    RecordReceiver car;
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    w.LinkPort = car.Port();
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, 0, 400, 100);
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 100);
    QTRY_VERIFY2(!w.TimerMove->Enabled(), "the paced tick ran");
    // A pointer over the background lets go of both sticks, which would send at once if there were
    // a link.
    w.FormMouseMove(&w, 0, 0, 0);
    w.btnClick(w.btnA);
    QTRY_VERIFY2(!w.TimerMove->Enabled(), "the button's paced tick ran");
    // Records are still committed.
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(0, 0)));
    QCOMPARE(rig.Errors.Messages, QStringList());

    // Connect: the first record on the wire is the next one sent; nothing was kept back.
    w.FrameSetupbtnConnectClick(w.FrameSetup->btnConnect);
    QTRY_VERIFY2(w.LinkSocket->Connected, "Connect connected");
    // Values that no earlier step produced, so an older record that had been kept back could not
    // be mistaken for this one.
    const PackRec sentinel = MoveRecord(-77, -77);
    w.Send(sentinel, int(PackRecSize));
    QTRY_VERIFY2(!car.Records().empty(), "the record sent after Connect arrived");
    QCOMPARE(Describe(car.Records()), Describe({sentinel}));
    // One connection shows that neither the earlier sticks nor the button had opened a link of
    // their own.
    QCOMPARE(car.Connections(), 1);
    QCOMPARE(rig.Errors.Messages, QStringList());
}

// Follows one failure through to recovery: the paced send fails and is reported once, a move does
// not reopen the link, and a new press does.
void tst_StickHandlers::failedPacedSendIsNotRetried()
{
    DriveRig rig;
    TfrmMain& w = rig.Win;
    rig.LinkToRefusingPort();
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 100); // Y 85, paced
    // The send runs from the timer, so the message comes some time after the press and has to be
    // waited for. The number 111 is the Linux code for a refused connection.
    QTRY_COMPARE(rig.Errors.Messages,
                 QStringList({"Network socket error: Connection refused (111), on API 'connect'"}));
    QVERIFY2(!w.TimerMove->Enabled(), "the timer was disarmed before the send");

    // Nothing is retried, and while the link is down the held stick's moves are paced but not
    // sent; the next press tries the link again.
    rig.LinkToReceiver();
    // The failed send does not let go of the stick. The move below is therefore a real one: it
    // changes the label to -29, and yet sends nothing.
    QVERIFY(w.HeldV);
    w.LayoutVMouseMove(nullptr, ssLeft, 164, 300);
    QCOMPARE(w.lVertical->text(), QStringLiteral("V:-29"));
    DRIVE_FLUSH(rig, retried);
    QCOMPARE(Describe(retried), QString());
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 300);
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({MoveRecord(0, -29)}));
    // Still the first message: the paced move while the link was down added no second one.
    QCOMPARE(rig.Errors.Messages.size(), 1);
}

void tst_StickHandlers::failedReleaseSendLeavesItsEffects_data()
{
    QTest::addColumn<int>("stick");
    QTest::newRow("steering") << int(Steering);
    QTest::newRow("throttle") << int(Throttle);
}

void tst_StickHandlers::failedReleaseSendLeavesItsEffects()
{
    QFETCH(int, stick);

    DriveRig rig;
    TfrmMain& w = rig.Win;
    rig.SetTrim(12.7);
    rig.LinkToRefusingPort();
    // The flags are set by hand, because a press would arm the timer and try the link itself. The
    // timer check and the count of one error below depend on that.
    w.HeldH = w.HeldV = true;
    w.CurrentPack.Y = w.PendingPack.Y = 40;
    SetPositionF(w.lPos, QPointF(1, 2));
    SetPositionF(w.lPos2, QPointF(1, 2));
    // Stale texts, so that a handler that stopped at the error before setting its label would be
    // caught.
    w.lHorizontal->setText(QStringLiteral("H: 55"));
    w.lVertical->setText(QStringLiteral("V: 40"));
    // The error leaves the handler after the commit and the label.
    if (stick == Steering) {
        w.LayoutHMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
        QVERIFY(!w.HeldH);
        QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(295.5, 116));
        QCOMPARE(w.lHorizontal->text(), QStringLiteral("H: 12"));
        QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(12, 40)));
    } else {
        w.LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
        QVERIFY(!w.HeldV);
        QCOMPARE(BoundsF(w.lPos2).topLeft(), QPointF(139.5, 248));
        QCOMPARE(w.lVertical->text(), QStringLiteral("V:  0"));
        QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(0, 0)));
    }
    QCOMPARE(Describe(w.CurrentPack), Describe(w.PendingPack));
    QVERIFY2(!w.TimerMove->Enabled(), "a release does not touch the timer");
    QTRY_COMPARE(rig.Errors.Messages.size(), 1);
    // The record is lost, not kept for later.
    rig.LinkToReceiver();
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), QString());
}

void tst_StickHandlers::mouseMoveAfterPressGoesToAreaUnderPointer()
{
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    // The window has to be shown before its native handle is taken, and the mouse events below are
    // sent to that handle.
    QVERIFY(rig.Show());
    QWindow* window = w.windowHandle();
    // The steering stick armed by a finger, at X -53.
    w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, ssLeft | ssTouch, 200, 100);

    // Press on the throttle area, then move over the steering area: no capture, the move is the
    // steering stick's.
    QTest::mousePress(window, Qt::LeftButton, {}, InThrottleArea({164, 100}));
    QVERIFY(w.HeldV);
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(-53, 85)));
    QTest::mouseMove(window, InSteeringArea({400, 150}));
    // x 400 steers 35 in place of the finger's -53, while the throttle keeps the 85 of its press.
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(35, 85)));
    QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(375, 149.5));
    // The throttle knob stays where the press put it, (164, 100) less half the stroke: the move
    // went to one area and not to both.
    QCOMPARE(BoundsF(w.lPos2).topLeft(), QPointF(139, 99.5));
    // The release is the steering area's; the throttle stick that this button armed lets go too.
    QTest::mouseRelease(window, Qt::LeftButton, {}, InSteeringArea({400, 150}));
    QVERIFY(!w.HeldH);
    QVERIFY(!w.HeldV);
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(0, 0)));
}

void tst_StickHandlers::leftButtonUpReleasesMouseArmedStick_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("released over button C") << int(OverAButton);
    QTest::newRow("released over the throttle area") << int(OverTheOtherStick);
    QTest::newRow("release lost, a move without the button") << int(LostRelease);
    QTest::newRow("right button up first") << int(RightButtonFirst);
}

// Presses the steering area with the mouse, ends the press in one of four ways, and expects the
// same state after each: stick free, knob centred, a zero record sent.
void tst_StickHandlers::leftButtonUpReleasesMouseArmedStick()
{
    QFETCH(int, how);

    DriveRig rig;
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    QWindow* window = w.windowHandle();
    // A window position over button C, outside both stick areas, so no stick's own release handler
    // sees the button come up.
    const QPoint onButtonC(900, 270);
    QTest::mousePress(window, Qt::LeftButton, {}, InSteeringArea({200, 100}));
    QCOMPARE(w.PendingPack.X, -53);
    switch (how) {
    case OverAButton:
        QTest::mouseMove(window, onButtonC);
        QTest::mouseRelease(window, Qt::LeftButton, {}, onButtonC);
        break;
    case OverTheOtherStick:
        QTest::mouseMove(window, InThrottleArea({164, 100}));
        QTest::mouseRelease(window, Qt::LeftButton, {}, InThrottleArea({164, 100}));
        break;
    case LostRelease: {
        // The release went elsewhere (a box over the window took it): the next move has no button.
        QMouseEvent move(QEvent::MouseMove, InSteeringArea({400, 100}), w.mapToGlobal(InSteeringArea({400, 100})),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // The event is built by hand to say that no button is down, which is the one sign the
        // window gets of a lost release.
        QApplication::sendEvent(&w, &move);
        break;
    }
    case RightButtonFirst:
        QTest::mouseMove(window, onButtonC);
        QTest::mousePress(window, Qt::RightButton, {}, onButtonC);
        QTest::mouseRelease(window, Qt::RightButton, {}, onButtonC);
        QVERIFY2(w.HeldH, "the left button is still down");
        QTest::mouseRelease(window, Qt::LeftButton, {}, onButtonC);
        break;
    }
    // Released as its own release would: knob, label, record at once.
    QVERIFY(!w.HeldH);
    QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(295.5, 116));
    QCOMPARE(w.lHorizontal->text(), QStringLiteral("H:  0"));
    DRIVE_FLUSH(rig, released);
    QVERIFY(!released.empty());
    // Only the last record is compared. How many moves went out before it depends on the timer,
    // but the stop has to be the final word to the car.
    QCOMPARE(Describe(released.back()), Describe(MoveRecord(0, 0)));

    // Later moves over the steering area without a button steer nothing.
    QTest::mouseMove(window, InSteeringArea({100, 100}));
    QTest::mouseMove(window, InSteeringArea({600, 150}));
    DRIVE_FLUSH(rig, later);
    QCOMPARE(Describe(later), QString());
    QCOMPARE(w.lHorizontal->text(), QStringLiteral("H:  0"));
    // In this row the simulated left button has not been released yet. Doing so here ends the
    // press before the next row begins.
    if (how == LostRelease)
        QTest::mouseRelease(window, Qt::LeftButton, {}, InSteeringArea({600, 150}));
}

void tst_StickHandlers::closingSendsTheHeldSticksStop_data()
{
    QTest::addColumn<bool>("steering");
    QTest::addColumn<bool>("throttle");
    QTest::addColumn<QString>("expected");
    QTest::newRow("throttle held") << false << true << Describe(MoveRecord(0, 0));
    // Steering goes first and still carries the held throttle, 85, then the throttle's release
    // brings it to 0. The car's last record is a full stop.
    QTest::newRow("both held") << true << true << Describe({MoveRecord(0, 85), MoveRecord(0, 0)});
    QTest::newRow("steering held by a finger") << true << false << Describe(MoveRecord(0, 0));
    // With no stick held, closing sends nothing, so the stop comes from letting go of held sticks
    // and not from closing as such.
    QTest::newRow("none held") << false << false << QString();
}

// When steering is held alone it is pressed as a finger would, with ssTouch, so closing has to
// release sticks whatever armed them.
void tst_StickHandlers::closingSendsTheHeldSticksStop()
{
    QFETCH(bool, steering);
    QFETCH(bool, throttle);
    QFETCH(QString, expected);

    DriveRig rig;
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    if (steering)
        w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, throttle ? ssLeft : ssLeft | ssTouch, 400, 100);
    if (throttle)
        w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, ssLeft, 164, 100); // Y 85
    // Clears the presses' records, so that what is compared below was sent by the closing.
    DRIVE_SETTLE(rig);
    QVERIFY(w.close());
    QVERIFY(!w.HeldH && !w.HeldV);
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), expected);
}

// Builds the window on its own instead of through the rig, because it has to be destroyed in the
// middle of the test while the receiver is still listening.
void tst_StickHandlers::endWithoutCloseSendsTheHeldSticksStop()
{
    // The end on a signal destroys the window without closing it first.
    TempHome home;
    // Declared before the window, as the receiver is, so both outlive it and can record what its
    // destruction sends or reports.
    ErrorRecorder errors;
    RecordReceiver receiver;
    auto w = std::make_unique<TfrmMain>();
    w->LinkSocket = std::make_unique<TRCSocket>();
    w->LinkSocket->ip = QStringLiteral("127.0.0.1");
    w->LinkSocket->port = receiver.Port();
    w->LayoutVMouseDown(nullptr, TMouseButton::mbLeft, ssLeft, 164, 100); // Y 85, paced
    // No events have been processed since the press, so its paced record is still waiting. The
    // destructor has to send the stop itself, as no timer will fire for this window again. The
    // receiver gets one record, and the 85 is not in it.
    w.reset();
    QTRY_COMPARE(Describe(receiver.Records()), Describe(MoveRecord(0, 0)));
    QCOMPARE(errors.Messages, QStringList());
}

void tst_StickHandlers::mouseMoveOverBackgroundReleasesBoth()
{
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    QVERIFY(rig.Show());
    QWindow* window = w.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, InThrottleArea({164, 100}));
    QTest::mouseMove(window, InThrottleArea({100, 150}));
    QVERIFY(w.HeldV);
    // y 150 is 98.5 above the middle of the area and reads 56. The drag stays inside the area, so
    // the stick is still held.
    QCOMPARE(w.lVertical->text(), QStringLiteral("V: 56"));
    QTest::mouseMove(window, QPoint(340, 20)); // the backdrop between the throttle area and the buttons
    QVERIFY(!w.HeldV);
    QCOMPARE(w.lVertical->text(), QStringLiteral("V:  0"));
    QCOMPARE(BoundsF(w.lPos2).topLeft(), QPointF(139.5, 248));
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(0, 0)));
    // Brings the simulated button up again. The stick was already let go when the pointer crossed
    // the backdrop.
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(340, 20));
}

// Widgets need a QApplication, which this macro creates. The application-less variant would not do
// here.
QTEST_MAIN(tst_StickHandlers)
#include "tst_stickhandlers.moc"

// The drive core without a window: what each input does to the two command records, arming of
// the sticks, and the 10 ms pacing against a real timer and a recording sink.
#include "drive/DriveControl.h"
#include "platform/core/Timer.h"
#include "tests/drive/Records.h"
#include "tests/shared/TestSupport.h"

#include <QTest>
#include <stdexcept>
#include <vector>

namespace {
enum Input { SteeringMove, ThrottleMove, SteeringRelease, ThrottleRelease, Button, Colour };

// A drive core on a real timer whose paced sends land in Sent (or throw while Failing is set).
struct PacedDrive {
    PacedDrive()
    {
        Drive.Attach(&Timer, [this](const PackRec& record, SendIntent intent) {
            Intents.push_back(intent);
            if (Failing)
                throw std::runtime_error("the link is down");
            Sent.push_back(record);
        });
        Timer.OnTimer = [this](QObject*) { Drive.SendPaced(); };
    }
    TTimer Timer;
    DriveControl Drive;
    std::vector<PackRec> Sent;
    std::vector<SendIntent> Intents; // of every paced send, failed ones too
    bool Failing = false;
};
} // namespace

Q_DECLARE_METATYPE(PackRec)

class tst_DriveControl : public QObject {
    Q_OBJECT
private slots:
    void inputs_data();
    void inputs();
    void pressArmsOnlyWithLeft_data();
    void pressArmsOnlyWithLeft();
    void burstIsSentOnceWithTheLatest();
    void failedPacedSendIsNotRetried();
    void onlyTheTickAfterAHandIsDeliberate();
};

void tst_DriveControl::inputs_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<bool>("oneFinger");
    QTest::addColumn<PackRec>("expected"); // CurrentPack afterwards
    QTest::addColumn<bool>("committed");

    // Before each row: the working record carries a colour, button 2 and X -7, Y 9 that differ
    // from the committed X 30, Y 40, so that a row shows which record each field comes from.
    // Trim 12.7; a move takes the steering to 35 (and the one-finger stick too) and the throttle
    // to 85 (up is forward) before trim, clamp and reversal.
    QTest::newRow("steering move keeps committed Y") << int(SteeringMove) << false << Record(1, 47, 40, 2, 10, 20, 30) << true;
    QTest::newRow("throttle move keeps committed X") << int(ThrottleMove) << false << Record(1, 30, 85, 2, 10, 20, 30) << true;
    QTest::newRow("one-finger throttle move steers") << int(ThrottleMove) << true << Record(1, 47, 85, 2, 10, 20, 30) << true;
    QTest::newRow("steering release to the trim") << int(SteeringRelease) << false << Record(1, 12, 40, 2, 10, 20, 30) << true;
    QTest::newRow("throttle release keeps committed X") << int(ThrottleRelease) << false << Record(1, 30, 0, 2, 10, 20, 30) << true;
    // The one-finger stick steers too: its release centres the steering, to the trim.
    QTest::newRow("one-finger throttle release centres both") << int(ThrottleRelease) << true << Record(1, 12, 0, 2, 10, 20, 30) << true;
    QTest::newRow("button, not committed") << int(Button) << false << Record(2, -7, 9, 3, 10, 20, 30) << false;
    QTest::newRow("colour") << int(Colour) << false << Record(3, -7, 9, 2, 0x12, 0x34, 0x56) << true;
}

void tst_DriveControl::inputs()
{
    QFETCH(int, input);
    QFETCH(bool, oneFinger);
    QFETCH(PackRec, expected);
    QFETCH(bool, committed);

    PacedDrive paced;
    DriveControl& d = paced.Drive;
    d.PendingPack = Record(1, 30, 40, 2, 10, 20, 30);
    d.CurrentPack = Record(3, -7, 9, 2, 10, 20, 30);
    const PackRec pendingBefore = d.PendingPack;
    StickSetup setup;
    setup.Trim = 12.7;
    setup.OneFinger = oneFinger;
    switch (input) {
    case SteeringMove:
        d.MoveSteeringTo(35, setup); // 35 + 12
        break;
    case ThrottleMove:
        d.MoveThrottleTo({35, -85}, setup); // one finger 35 + 12, throttle 85 (up is forward)
        break;
    case SteeringRelease:
        d.ReleaseSteering(setup);
        break;
    case ThrottleRelease:
        d.ReleaseThrottle(setup);
        break;
    case Button:
        d.SetButton(0x100000003); // the low 32 bits
        break;
    case Colour:
        d.SetColour(0xFF123456);
        break;
    }
    QCOMPARE(Describe(d.CurrentPack), Describe(expected));
    QCOMPARE(Describe(d.PendingPack), Describe(committed ? expected : pendingBefore));
    // Only the caller arms the timer or sends.
    QVERIFY(!d.PacingArmed());
    QVERIFY(paced.Sent.empty());
}

void tst_DriveControl::pressArmsOnlyWithLeft_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<uint>("shift");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("by"); // StickInput, while held
    QTest::newRow("left") << int(TMouseButton::mbLeft) << uint(ssLeft) << true << int(StickInput::Mouse);
    QTest::newRow("a finger") << int(TMouseButton::mbLeft) << uint(ssLeft | ssTouch) << true << int(StickInput::Touch);
    QTest::newRow("the pad") << int(TMouseButton::mbLeft) << uint(ssLeft | ssPad) << true << int(StickInput::Pad);
    QTest::newRow("right") << int(TMouseButton::mbRight) << uint(ssRight) << false << 0;
    QTest::newRow("middle") << int(TMouseButton::mbMiddle) << uint(ssMiddle) << false << 0;
}

void tst_DriveControl::pressArmsOnlyWithLeft()
{
    QFETCH(int, button);
    QFETCH(uint, shift);
    QFETCH(bool, held);
    QFETCH(int, by);
    DriveControl d;
    QCOMPARE(d.PressSteering(TMouseButton(button), shift), held);
    QCOMPARE(d.PressThrottle(TMouseButton(button), shift), held);
    for (const Stick stick : {Stick::Steering, Stick::Throttle}) {
        QCOMPARE(d.State(stick).Held, held);
        if (held)
            QCOMPARE(int(d.State(stick).By), by);
        // Only the pad's press makes the pad's moves follow, and only the others' the pointer's.
        QCOMPARE(d.Follows(stick, ssPad), held && by == int(StickInput::Pad));
        QCOMPARE(d.Follows(stick, ssLeft), held && by != int(StickInput::Pad));
    }
    // Every release clears its state, whatever caused it.
    d.ReleaseSteering({});
    d.ReleaseThrottle({});
    QVERIFY(!d.Steering.Held && !d.Throttle.Held);
    QVERIFY(!d.Follows(Stick::Steering, ssLeft) && !d.Follows(Stick::Throttle, ssPad));
}

void tst_DriveControl::burstIsSentOnceWithTheLatest()
{
    PacedDrive paced;
    DriveControl& d = paced.Drive;
    QCOMPARE(paced.Timer.Interval(), int(PacingInterval.count()));
    d.PressSteering(TMouseButton::mbLeft, ssLeft);
    // No event runs during the burst, so it lies within one period.
    for (const int x : {-142, -98, 100, 35}) {
        d.MoveSteeringTo(x, {});
        d.ArmPacing();
    }
    QTRY_COMPARE(paced.Sent.size(), std::size_t(1));
    QCOMPARE(Describe(paced.Sent.front()), Describe(Record(ModeMove, 35, 0, 0, 0, 0, 0)));
    QVERIFY2(!d.PacingArmed(), "the tick disarms the timer");
}

void tst_DriveControl::failedPacedSendIsNotRetried()
{
    ErrorRecorder errors;
    PacedDrive paced;
    DriveControl& d = paced.Drive;
    paced.Failing = true;

    // Disarmed before the send, so the error leaves the timer idle.
    d.ArmPacing();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, d.SendPaced());
    QVERIFY(!d.PacingArmed());

    // The same through the timer: one error, then the timer stays idle.
    d.PressThrottle(TMouseButton::mbLeft, ssLeft);
    d.MoveThrottleTo({0, -85}, {});
    d.ArmPacing();
    QTRY_COMPARE(errors.Messages, QStringList({"the link is down."}));
    QVERIFY2(!d.PacingArmed(), "a failed paced send is not retried");

    // The next paced input arms it again and its record goes out.
    paced.Failing = false;
    d.MoveThrottleTo({0, 29}, {});
    d.ArmPacing();
    QTRY_COMPARE(paced.Sent.size(), std::size_t(1));
    QCOMPARE(Describe(paced.Sent.front()), Describe(Record(ModeMove, 0, -29, 0, 0, 0, 0)));
    QCOMPARE(errors.Messages.size(), 1);
}

void tst_DriveControl::onlyTheTickAfterAHandIsDeliberate()
{
    PacedDrive paced;
    DriveControl& d = paced.Drive;
    const auto tick = [&] {
        d.ArmPacing();
        return QTest::qWaitFor([&] { return !d.PacingArmed(); });
    };
    using enum SendIntent;
    // A press asks for the record of the next tick; the drag's later ticks follow by themselves.
    d.PressThrottle(TMouseButton::mbLeft, ssLeft);
    d.MoveThrottleTo({0, -85}, {});
    QVERIFY(tick());
    d.MoveThrottleTo({0, -73}, {});
    QVERIFY(tick());
    // A press that arms nothing asks for nothing; a colour picked asks as a press does.
    d.PressSteering(TMouseButton::mbRight, ssRight);
    QVERIFY(tick());
    d.SetColour(0xFFFF0000);
    d.MakeNextPacedDeliberate();
    QVERIFY(tick());
    // A tick whose send failed has used up what the hand asked for.
    d.PressSteering(TMouseButton::mbLeft, ssLeft);
    paced.Failing = true;
    {
        ErrorRecorder errors;
        QVERIFY(tick());
        QTRY_COMPARE(errors.Messages.size(), 1);
    }
    paced.Failing = false;
    QVERIFY(tick());
    QCOMPARE(paced.Intents, std::vector<SendIntent>({Deliberate, Routine, Routine, Deliberate, Deliberate, Routine}));
}

QTEST_GUILESS_MAIN(tst_DriveControl)
#include "tst_drivecontrol.moc"

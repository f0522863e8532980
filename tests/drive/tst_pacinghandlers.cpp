// The window's Send while the link is down: a failure is told once per outage. Inputs that no
// hand made at that moment (the pointer over the backdrop or leaving the window, a resize, a
// stick let go, a drag's later ticks, the pointer over the colour strip) are not sent and raise
// nothing; a deliberate one (a stick pressed, A/B/C, a colour picked, Connect) tries once more.
// The first good send ends the outage, and nothing held back is sent later.
#include "tests/drive/DriveRig.h"

#include "platform/widgets/HueStrip.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

enum Input {
    OverBackdrop,
    LeavesWindow,
    Resize,
    LetGoNotHeld,
    LetGoHeld,
    TouchOffTheSticks,
    DragTick,
    OverColourStrip,
    ThrottlePressed,
    SteeringPressed,
    ButtonB,
    ColourPicked,
    Connect,
};

const QString Refused = QStringLiteral("Network socket error: Connection refused (111), on API 'connect'");

// Runs the input as its event would, with a failure going to the error report; returns when its
// paced record, if any, has had its tick.
bool Give(TfrmMain& w, Input input)
{
    switch (input) {
    case OverBackdrop:
        RunGuarded([&] { w.FormMouseMove(&w, 0, 340, 20); });
        break;
    case LeavesWindow:
        w.Router()->PointerLeave();
        break;
    case Resize:
        RunGuarded([&] { w.FormResize(&w); });
        break;
    case LetGoNotHeld:
        w.HeldH = false;
        RunGuarded([&] { w.LayoutHMouseUp(w.LayoutH, TMouseButton::mbLeft, 0, 5, 5); });
        break;
    case LetGoHeld:
        w.HeldV = true;
        RunGuarded([&] { w.LayoutVMouseUp(w.LayoutV, TMouseButton::mbLeft, 0, 5, 5); });
        break;
    case TouchOffTheSticks:
        w.FrameSetup->setVisible(false);
        RunGuarded([&] { w.FormTouch(&w, {TTouch{0, QPointF(340, 20), TTouchAction::Down}}, TTouchAction::Down); });
        break;
    case DragTick:
        w.HeldV = true;
        RunGuarded([&] { w.LayoutVMouseMove(w.LayoutV, ssLeft, 164, 120); });
        break;
    case OverColourStrip:
        w.FrameSetup->setVisible(true);
        RunGuarded([&] { w.FrameSetupColorPicker1MouseMove(w.FrameSetup->ColorPicker1, 0, 10, 10); });
        break;
    case ThrottlePressed:
        RunGuarded([&] { w.LayoutVMouseDown(w.LayoutV, TMouseButton::mbLeft, ssLeft, 164, 100); }); // Y 85
        break;
    case SteeringPressed:
        RunGuarded([&] { w.LayoutHMouseDown(w.LayoutH, TMouseButton::mbLeft, ssLeft, 400, 100); }); // X 35
        break;
    case ButtonB:
        RunGuarded([&] { w.btnClick(w.btnB); });
        break;
    case ColourPicked:
        w.FrameSetup->setVisible(true);
        RunGuarded([&] { w.FrameSetupColorPicker1MouseDown(w.FrameSetup->ColorPicker1, TMouseButton::mbLeft, 0, 10, 10); });
        break;
    case Connect:
        w.FrameSetup->setVisible(true);
        RunGuarded([&] { w.FrameSetupbtnConnectClick(w.FrameSetup->btnConnect); });
        break;
    }
    return QTest::qWaitFor([&] { return !w.TimerMove->Enabled(); });
}

} // namespace

class tst_PacingHandlers : public QObject {
    Q_OBJECT
private slots:
    void linkDown_data();
    void linkDown();
    void dragIntoACarThatDoesNotAnswerWaitsOncePerPress();
};

void tst_PacingHandlers::linkDown_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<bool>("tries");
    QTest::addColumn<QString>("sent"); // once the car is back: what the input sends

    QTest::newRow("pointer over the backdrop") << int(OverBackdrop) << false << QString();
    QTest::newRow("pointer leaves the window") << int(LeavesWindow) << false << QString();
    QTest::newRow("resize") << int(Resize) << false << QString();
    QTest::newRow("let-go of a stick not held") << int(LetGoNotHeld) << false << QString();
    // It has no car to stop; trying would be the second box of the press that held it.
    QTest::newRow("let-go of a held stick") << int(LetGoHeld) << false << QString();
    QTest::newRow("touch off the sticks") << int(TouchOffTheSticks) << false << QString();
    QTest::newRow("drag's later tick") << int(DragTick) << false << QString();
    QTest::newRow("pointer over the colour strip") << int(OverColourStrip) << false << QString();

    QTest::newRow("throttle pressed") << int(ThrottlePressed) << true << Describe({MoveRecord(0, 85)});
    QTest::newRow("steering pressed") << int(SteeringPressed) << true << Describe({MoveRecord(35, 0)});
    // The button record, then the last committed record, as after every button.
    QTest::newRow("B") << int(ButtonB) << true << Describe({Record(ModeButton, 0, 0, 2, 0, 0, 0), MoveRecord(0, 0)});
    QTest::newRow("colour picked") << int(ColourPicked) << true << Describe({Record(ModeColour, 0, 0, 0, 255, 0, 0)});
    QTest::newRow("Connect") << int(Connect) << true << QString();
}

void tst_PacingHandlers::linkDown()
{
    QFETCH(int, input);
    QFETCH(bool, tries);
    QFETCH(QString, sent);

    DriveRig rig;
    TfrmMain& w = rig.Win;
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.FrameSetup->setVisible(false);
    rig.LinkToRefusingPort();
    // The outage begins: the pointer crosses the backdrop, and its first release fails.
    QVERIFY(Give(w, OverBackdrop));
    QTRY_COMPARE(rig.Errors.Messages, QStringList({Refused}));
    QVERIFY(w.Outage.Down());

    // With the car still off: a deliberate input tries once and tells it; any other says nothing.
    QVERIFY(Give(w, Input(input)));
    QTRY_COMPARE(rig.Errors.Messages.size(), tries ? 2 : 1);
    QVERIFY(w.Outage.Down());

    // The car is back.
    rig.LinkToReceiver();
    QVERIFY(Give(w, Input(input)));
    QTRY_COMPARE(w.Outage.Down(), !tries);
    DRIVE_FLUSH(rig, records);
    QCOMPARE(Describe(records), sent);
    if (!tries) {
        // Held back and dropped: the press that ends the outage sends its own record only.
        QVERIFY(Give(w, ThrottlePressed));
        QTRY_VERIFY(!w.Outage.Down());
        DRIVE_FLUSH(rig, pressed);
        QCOMPARE(pressed.size(), std::size_t(1));
        QCOMPARE(pressed.front().Y, 85);
    }
    // Up again: what follows by itself goes as before.
    QVERIFY(Give(w, OverBackdrop));
    DRIVE_FLUSH(rig, released);
    QCOMPARE(released.size(), std::size_t(2));
    QCOMPARE(rig.Errors.Messages.size(), tries ? 2 : 1);
}

void tst_PacingHandlers::dragIntoACarThatDoesNotAnswerWaitsOncePerPress()
{
    const SilentPort silent;
    if (!silent.Silent())
        QSKIP("this system completes connections beyond a full listen queue");
    DriveRig rig;
    TfrmMain& w = rig.Win;
    w.LinkSocket->port = silent.Port();
    // The press's paced record waits out the link's time-out once; every failed try is told, so
    // the one message shows that the drag's later ticks and the releases did not try again.
    QVERIFY(Give(w, ThrottlePressed));
    // The window does not wait for the answer: the knob follows the drag meanwhile.
    QVERIFY2(w.LinkSocket->Connecting(), "the connect goes on in the background");
    w.LayoutVMouseMove(w.LayoutV, ssLeft, 164, 300);
    QCOMPARE(w.lVertical->text(), QStringLiteral("V:-29"));
    QVERIFY2(w.LinkSocket->Connecting() && rig.Errors.Messages.isEmpty(), "the knob moved before the connect's answer");
    QTRY_COMPARE_WITH_TIMEOUT(rig.Errors.Messages, QStringList({"Timeout on API 'connect'"}), 10000);
    for (int tick = 0; tick < 5; ++tick)
        QVERIFY(Give(w, DragTick));
    QVERIFY(Give(w, OverBackdrop));
    QVERIFY(Give(w, Resize));
    QCOMPARE(rig.Errors.Messages.size(), 1);
    QVERIFY(w.Outage.Down());
}

QTEST_MAIN(tst_PacingHandlers)
#include "tst_pacinghandlers.moc"

// Touch routing (fingers to stick moves, sticks without a finger released, the first finger as
// the one press) and the steering mode switch, driven with Qt's touch events where whole-pixel
// points suffice.
#include "tests/drive/DriveRig.h"
#include "tests/shared/Maximise.h"

#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTest>

namespace {
// Window positions on the layout: LayoutV at (0, 48) 329 x 497, LayoutH at (352, 304) 641 x 233.
constexpr QPoint OnThrottle(164, 148);   // throttle area (164, 100): Y 85
constexpr QPoint OnSteering(752, 404);   // steering area (400, 100): X 35
constexpr QPoint OnBackground(340, 20);  // nothing takes pointer input there
constexpr QPoint OnCameraView(600, 200); // LayoutCam takes no pointer input

// Counts the mouse events that reach the window: touch must not also arrive as mouse input.
class MouseEventCounter : public QObject {
public:
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::MouseButtonDblClick:
            ++Count;
            break;
        default:
            break;
        }
        return false;
    }
};
} // namespace

class tst_TouchHandlers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void nothingWhileSetupPanelVisible();
    void fingersOffTheSticksReleaseBoth();
    void fingerOnSteeringMovesItAndReleasesThrottle();
    void fractionalPointIsCutBeforeTheAreaOffset();
    void secondFingerDoesNotArmTheOtherStick();
    void laterPointOnTheSameAreaWins();
    void oneFingerModeSkipsHiddenSteeringArea();
    void oneFingerModeKeepsSteeringWhileOnThrottle();
    void firstFingerArrivesAsOnePress();
    void mouseWithoutButtonLeavesFingerArmedStick();
    void modeSwitch();
    void modeSwitchKeepsTheCameraInProportion_data();
    void modeSwitchKeepsTheCameraInProportion();

private:
    QPointingDevice* FTouchScreen = nullptr;
};

void tst_TouchHandlers::initTestCase()
{
    FTouchScreen = QTest::createTouchDevice();
}

void tst_TouchHandlers::cleanupTestCase()
{
    // Qt's test touch device is the test's to delete.
    delete FTouchScreen;
    FTouchScreen = nullptr;
}

void tst_TouchHandlers::nothingWhileSetupPanelVisible()
{
    DriveRig rig;
    QVERIFY(rig.Show(true));
    TfrmMain& w = rig.Win;
    w.HeldH = w.HeldV = true;
    QTest::touchEvent(&w, FTouchScreen).press(0, OnBackground);
    QTest::touchEvent(&w, FTouchScreen).release(0, OnBackground);
    // Not even a release.
    QVERIFY(w.HeldH && w.HeldV);
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), QString());
}

void tst_TouchHandlers::fingersOffTheSticksReleaseBoth()
{
    DriveRig rig;
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    rig.SetTrim(20);
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 100); // Y 85
    DRIVE_SETTLE(rig);
    QTest::touchEvent(&w, FTouchScreen).press(0, OnBackground).press(1, OnCameraView);
    QVERIFY(!w.HeldV);
    DRIVE_FLUSH(rig, sent);
    // Steering release first, then the throttle release with its X.
    QCOMPARE(Describe(sent), Describe({MoveRecord(20, 85), MoveRecord(20, 0)}));
    QTest::touchEvent(&w, FTouchScreen).release(0, OnBackground).release(1, OnCameraView);
}

void tst_TouchHandlers::fingerOnSteeringMovesItAndReleasesThrottle()
{
    DriveRig rig;
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    // The link open, as while driving: records that wait for a connect give way to newer moves.
    DRIVE_SETTLE(rig);
    // The first finger's emulated press arms the steering stick after the routing ran, so the
    // first event releases the throttle only; the next one moves the steering stick as well.
    QTest::touchEvent(&w, FTouchScreen).press(0, OnSteering);
    QVERIFY(w.HeldH);
    DRIVE_FLUSH(rig, pressed);
    QCOMPARE(Describe(pressed), Describe({MoveRecord(0, 0), MoveRecord(35, 0)}));
    // Each touch event releases the throttle at once, with the steering just committed.
    QTest::touchEvent(&w, FTouchScreen).move(0, OnSteering + QPoint(-200, 0)); // X -53
    DRIVE_FLUSH(rig, moved);
    QCOMPARE(Describe(moved), Describe({MoveRecord(-53, 0), MoveRecord(-53, 0)}));
    QTest::touchEvent(&w, FTouchScreen).release(0, OnSteering + QPoint(-200, 0));
    QVERIFY(!w.HeldH);
}

void tst_TouchHandlers::fractionalPointIsCutBeforeTheAreaOffset()
{
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    w.FrameSetup->setVisible(false);
    w.HeldH = true;
    w.FormTouch(&w, {TTouch{0, QPointF(400.9, 350.7), TTouchAction::Move}}, TTouchAction::Move);
    // (400, 350) - (352, 304) = (48, 46): the knob's stroke is centred there.
    QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(48 - 25, 46 - 0.5));
}

void tst_TouchHandlers::secondFingerDoesNotArmTheOtherStick()
{
    DriveRig rig;
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    QTest::touchEvent(&w, FTouchScreen).press(0, OnThrottle);
    QVERIFY(w.HeldV);
    // A release of the steering stick would now commit X 30.
    rig.SetTrim(30);
    QTest::touchEvent(&w, FTouchScreen).move(0, OnThrottle).press(1, OnSteering);
    QTest::touchEvent(&w, FTouchScreen).move(0, OnThrottle).move(1, OnSteering + QPoint(100, 0));
    QVERIFY(!w.HeldH);
    QCOMPARE(BoundsF(w.lPos).topLeft(), QPointF(295.5, 116));
    // Neither moved nor released while the finger stays on it.
    QCOMPARE(Describe(w.PendingPack), Describe(MoveRecord(0, 85)));
    QTest::touchEvent(&w, FTouchScreen).release(0, OnThrottle).release(1, OnSteering + QPoint(100, 0));
}

void tst_TouchHandlers::laterPointOnTheSameAreaWins()
{
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    w.FrameSetup->setVisible(false);
    w.HeldH = true;
    w.FormTouch(&w, {TTouch{0, QPointF(OnSteering)}, TTouch{1, QPointF(OnSteering - QPoint(200, 0))}}, TTouchAction::Move);
    QCOMPARE(w.PendingPack.X, -53);
}

void tst_TouchHandlers::oneFingerModeSkipsHiddenSteeringArea()
{
    DriveRig rig;
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    w.btnModeClick(w.btnMode);
    rig.SetTrim(30);
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 165, 100); // X 30, Y 85
    DRIVE_SETTLE(rig);
    // Where the steering area was, the enlarged camera view takes no pointer input.
    QTest::touchEvent(&w, FTouchScreen).press(0, OnSteering);
    QVERIFY(!w.HeldH && !w.HeldV);
    DRIVE_FLUSH(rig, sent);
    // The throttle release centres the one-finger steering too: to the trim.
    QCOMPARE(Describe(sent), Describe({MoveRecord(30, 85), MoveRecord(30, 0)}));
    QTest::touchEvent(&w, FTouchScreen).release(0, OnSteering);
}

void tst_TouchHandlers::oneFingerModeKeepsSteeringWhileOnThrottle()
{
    DriveRig rig;
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    w.btnModeClick(w.btnMode);
    rig.SetTrim(30);
    QTest::touchEvent(&w, FTouchScreen).press(0, OnThrottle);
    DRIVE_SETTLE(rig);
    QTest::touchEvent(&w, FTouchScreen).move(0, OnThrottle + QPoint(35, 0)); // x 199: 34 + 30
    DRIVE_FLUSH(rig, sent);
    // A throttle hit counts as a steering hit: no release goes out, only the paced move.
    QCOMPARE(Describe(sent), Describe({MoveRecord(64, 85)}));
    QTest::touchEvent(&w, FTouchScreen).release(0, OnThrottle + QPoint(35, 0));
}

void tst_TouchHandlers::firstFingerArrivesAsOnePress()
{
    DriveRig rig(DriveRig::Link::None);
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    // Count what the routing delivers to the throttle area, and let it through.
    int downs = 0, moves = 0, ups = 0;
    w.Router()->Route(w.LayoutV, {
        [&](TMouseButton b, TShiftState s, float x, float y) { ++downs; w.LayoutVMouseDown(w.LayoutV, b, s, x, y); },
        [&](TShiftState s, float x, float y) { ++moves; w.LayoutVMouseMove(w.LayoutV, s, x, y); },
        [&](TMouseButton b, TShiftState s, float x, float y) { ++ups; w.LayoutVMouseUp(w.LayoutV, b, s, x, y); },
    });
    MouseEventCounter mouse;
    w.installEventFilter(&mouse);

    QTest::touchEvent(&w, FTouchScreen).press(0, OnThrottle);
    QCOMPARE(downs, 1);
    QVERIFY(w.HeldV);
    QTest::touchEvent(&w, FTouchScreen).move(0, OnThrottle + QPoint(0, 10));
    QTest::touchEvent(&w, FTouchScreen).release(0, OnThrottle + QPoint(0, 10));
    // Whatever the touch events left queued runs before this sentinel.
    bool sentinel = false;
    QMetaObject::invokeMethod(&w, [&] { sentinel = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(sentinel);
    QCOMPARE(downs, 1);
    QCOMPARE(moves, 1);
    QCOMPARE(ups, 1);
    QVERIFY(!w.HeldV);
    QCOMPARE(mouse.Count, 0);
    w.removeEventFilter(&mouse);
}

void tst_TouchHandlers::mouseWithoutButtonLeavesFingerArmedStick()
{
    DriveRig rig(DriveRig::Link::None);
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    QTest::touchEvent(&w, FTouchScreen).press(0, OnSteering);
    QVERIFY(w.HeldH);
    // The mouse moving without its button down is no release of a finger's stick.
    QTest::mouseMove(w.windowHandle(), OnThrottle);
    QVERIFY(w.HeldH);
    QTest::touchEvent(&w, FTouchScreen).release(0, OnSteering);
    QVERIFY(!w.HeldH);
}

void tst_TouchHandlers::modeSwitch()
{
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    w.HeldV = true;
    const PackRec before = w.CurrentPack;

    w.btnModeClick(w.btnMode);
    QCOMPARE(Tag(w.btnMode), qint64(-1));
    QCOMPARE(w.btnMode->text(), QStringLiteral("One Finger"));
    QVERIFY(!w.ImageBackground2->isHidden());
    QVERIFY(w.LayoutH->isHidden());
    QVERIFY(w.Line3->isHidden());
    QCOMPARE(w.SavedCamHeight, 233.0f);
    QCOMPARE(BoundsF(w.LayoutCam), QRectF(352, 80, 489, 466));

    w.btnModeClick(w.btnMode);
    QCOMPARE(Tag(w.btnMode), qint64(0));
    QCOMPARE(w.btnMode->text(), QStringLiteral("Two Finger"));
    QVERIFY(w.ImageBackground2->isHidden());
    QVERIFY(!w.LayoutH->isHidden());
    QVERIFY(!w.Line3->isHidden());
    QCOMPARE(BoundsF(w.LayoutCam), QRectF(352, 80, 489, 233));

    // The height is taken once: later switches reuse it.
    SetSizeF(w.LayoutCam, QSizeF(489, 100));
    w.btnModeClick(w.btnMode);
    QCOMPARE(BoundsF(w.LayoutCam).height(), 466.0);

    // The switch sends nothing, releases nothing and leaves the records alone.
    QVERIFY(w.HeldV);
    QCOMPARE(Describe(w.CurrentPack), Describe(before));
    QVERIFY(!w.TimerMove->Enabled());
}

void tst_TouchHandlers::modeSwitchKeepsTheCameraInProportion_data()
{
    QTest::addColumn<QStringList>("steps");
    // The two-finger height is taken at the first switch, at the size of that moment.
    QTest::newRow("taken at the designed size, switched maximised")
        << QStringList({"switch", "switch", "maximise", "switch", "switch", "restore", "switch", "switch"});
    QTest::newRow("taken maximised, switched restored")
        << QStringList({"maximise", "switch", "restore", "switch", "switch", "maximise", "switch"});
}

void tst_TouchHandlers::modeSwitchKeepsTheCameraInProportion()
{
    QFETCH(QStringList, steps);
    DriveRig rig(DriveRig::Link::None);
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    for (const QString& step : steps) {
        if (step == "switch") {
            w.btnModeClick(w.btnMode);
        } else {
            const bool maximise = step == "maximise";
            QVERIFY2(SetMaximised(w, maximise, TfrmMain::DesignClientSize), qPrintable("waited for the window to " + step));
        }
        // The camera area keeps the window's proportion: 233 of 600 in two-finger mode, with the
        // steering area's 233 below it in one-finger mode.
        const double expected = (Tag(w.btnMode) != 0 ? 466.0 : 233.0) * w.height() / 600.0;
        const double height = BoundsF(w.LayoutCam).height();
        QVERIFY2(qAbs(height - expected) < 0.01,
                 qPrintable(QStringLiteral("after %1 at %2 px high: camera %3, expected %4")
                                .arg(step).arg(w.height()).arg(height).arg(expected)));
    }
}

QTEST_MAIN(tst_TouchHandlers)
#include "tst_touchhandlers.moc"

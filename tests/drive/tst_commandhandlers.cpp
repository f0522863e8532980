// The action buttons and the colour selector: the hue strip's colours and the order of its
// reports, the button record with the trailing paced record, and paced colour records.
#include "tests/drive/DriveRig.h"

#include "platform/widgets/HueStrip.h"
#include "platform/widgets/Shapes.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointingDevice>
#include <QPushButton>
#include <QTest>

namespace {
// A point of the colour strip in the main window's coordinates.
QPoint OnStrip(const TfrmMain& w, int y)
{
    return w.FrameSetup->ColorPicker1->mapTo(&w, QPoint(16, y));
}
} // namespace

class tst_CommandHandlers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void hueColour_data();
    void hueColour();
    void stripReportsMoveBeforeHueFollows();
    void stripTouchTap();
    void buttonSendsAtOnceThenLastCommitted();
    void failedButtonSendLeavesTimerIdle();
    void colourRecordCarriesStickValues();
    void pickAtTopEdge();
    void dragIsPaced();
    void touchTapOnStripPicksColour();
    void hiddenPanelIgnoresColour();

private:
    QPointingDevice* FTouchScreen = nullptr;
};

void tst_CommandHandlers::initTestCase()
{
    FTouchScreen = QTest::createTouchDevice();
}

void tst_CommandHandlers::cleanupTestCase()
{
    // Qt's test touch device is the test's to delete.
    delete FTouchScreen;
    FTouchScreen = nullptr;
}

void tst_CommandHandlers::hueColour_data()
{
    QTest::addColumn<double>("hue");
    QTest::addColumn<uint>("argb");
    QTest::newRow("0 red") << 0.0 << 0xFFFF0000u;
    QTest::newRow("0.2") << 0.2 << 0xFFCCFF00u; // 204, 255, 0
    QTest::newRow("1/6 yellow") << 1.0 / 6 << 0xFFFFFF00u;
    QTest::newRow("1/3 green") << 1.0 / 3 << 0xFF00FF00u;
    QTest::newRow("0.5 cyan") << 0.5 << 0xFF00FFFFu;
    QTest::newRow("2/3 blue") << 2.0 / 3 << 0xFF0000FFu;
    QTest::newRow("0.7") << 0.7 << 0xFF3300FFu; // 51, 0, 255
    QTest::newRow("5/6 magenta") << 5.0 / 6 << 0xFFFF00FFu;
    QTest::newRow("1 red") << 1.0 << 0xFFFF0000u;
}

void tst_CommandHandlers::hueColour()
{
    QFETCH(double, hue);
    QFETCH(uint, argb);
    QCOMPARE(QString::number(THueStrip::ColorOfHue(hue), 16), QString::number(argb, 16));
}

void tst_CommandHandlers::stripReportsMoveBeforeHueFollows()
{
    QWidget host;
    host.resize(100, 400);
    auto* strip = new THueStrip(&host);
    strip->setGeometry(0, 0, 33, 200);
    QStringList log;
    strip->OnMouseMove = [&](QObject*, TShiftState, float, float y) {
        log << QStringLiteral("move %1 sees %2").arg(y).arg(strip->Hue());
    };
    strip->OnMouseUp = [&](QObject*, TMouseButton, TShiftState, float, float y) {
        log << QStringLiteral("up %1 sees %2").arg(y).arg(strip->Hue());
    };
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QWindow* window = host.windowHandle();

    QTest::mouseMove(window, QPoint(10, 50));                      // not pressed: reported, no hue
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(10, 50)); // a press alone changes nothing
    QCOMPARE(strip->Hue(), 0.0);
    QTest::mouseMove(window, QPoint(10, 100));
    QTest::mouseMove(window, QPoint(10, 300)); // off the strip: it keeps the pointer, hue limited to 1
    // Sent to the strip itself: through the window, Qt would first report a move to the new point.
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(10, 150));
    QTest::mouseMove(window, QPoint(10, 20));
    QCOMPARE(log, QStringList({"move 50 sees 0", "move 100 sees 0", "move 300 sees 0.5", "move 150 sees 1",
                               "up 150 sees 0.75", "move 20 sees 0.75"}));
    QCOMPARE(strip->Hue(), 0.75);
}

void tst_CommandHandlers::stripTouchTap()
{
    QWidget host;
    host.resize(100, 400);
    auto* strip = new THueStrip(&host);
    strip->setGeometry(0, 0, 33, 200);
    int taps = 0, ups = 0;
    strip->OnTap = [&](QObject*, QPointF) { ++taps; };
    strip->OnMouseUp = [&](QObject*, TMouseButton, TShiftState, float, float) { ++ups; };
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    QTest::touchEvent(&host, FTouchScreen).press(0, QPoint(10, 100));
    QTest::touchEvent(&host, FTouchScreen).release(0, QPoint(10, 100));
    QCOMPARE(taps, 1);
    QCOMPARE(ups, 1);
    QCOMPARE(strip->Hue(), 0.5);

    // A drag is no tap, but its release sets the hue all the same.
    QTest::touchEvent(&host, FTouchScreen).press(0, QPoint(10, 100));
    QTest::touchEvent(&host, FTouchScreen).move(0, QPoint(10, 150));
    QTest::touchEvent(&host, FTouchScreen).release(0, QPoint(10, 150));
    QCOMPARE(taps, 1);
    QCOMPARE(ups, 2);
    QCOMPARE(strip->Hue(), 0.75);
}

void tst_CommandHandlers::buttonSendsAtOnceThenLastCommitted()
{
    DriveRig rig;
    QVERIFY(rig.Show());
    TfrmMain& w = rig.Win;
    rig.SetTrim(20);
    // Before any other input: the button record, then the start-up record (trim 0 at start).
    QTest::mouseClick(w.btnB, Qt::LeftButton);
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({Record(ModeButton, 0, 0, 2, 0, 0, 0), MoveRecord(0, 0)}));

    // Later records carry the button's number.
    w.LayoutHMouseDown(nullptr, TMouseButton::mbLeft, 0, 400, 100);
    DRIVE_FLUSH(rig, moved);
    QCOMPARE(Describe(moved), Describe({MoveRecord(55, 0, 2)}));

    // During a drag the pending paced send waits for the button record and follows it.
    w.LayoutHMouseMove(nullptr, ssLeft, 200, 100);
    QTest::mouseClick(w.btnC, Qt::LeftButton);
    DRIVE_FLUSH(rig, dragged);
    QCOMPARE(Describe(dragged), Describe({Record(ModeButton, -33, 0, 3, 0, 0, 0), MoveRecord(-33, 0, 2)}));
    QCOMPARE(rig.Errors.Messages, QStringList());
}

void tst_CommandHandlers::failedButtonSendLeavesTimerIdle()
{
    DriveRig rig;
    TfrmMain& w = rig.Win;
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 100); // Y 85, a paced send pending
    rig.LinkToRefusingPort();
    w.btnClick(w.btnB);
    QTRY_COMPARE(rig.Errors.Messages.size(), 1);
    QVERIFY2(!w.TimerMove->Enabled(), "the timer stays idle after a failed button send");

    // The pending record is held back until the next paced input, which carries the button.
    rig.LinkToReceiver();
    DRIVE_FLUSH(rig, held);
    QCOMPARE(Describe(held), QString());
    w.LayoutVMouseMove(nullptr, ssLeft, 164, 300);
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({MoveRecord(0, -29, 2)}));
}

void tst_CommandHandlers::colourRecordCarriesStickValues()
{
    DriveRig rig;
    TfrmMain& w = rig.Win;
    QVERIFY(!w.FrameSetup->isHidden());
    w.LayoutVMouseDown(nullptr, TMouseButton::mbLeft, 0, 164, 100); // Y 85
    DRIVE_SETTLE(rig);
    w.FrameSetup->ColorPicker1->SetHue(0.5);
    w.FrameSetupColorPicker1MouseMove(nullptr, 0, 0, 0);
    QCOMPARE(w.FrameSetup->lRGB->text(), QStringLiteral("RGB:   0 255 255"));
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({Record(ModeColour, 0, 85, 0, 0, 255, 255)}));
    // And a move record after it carries the colour.
    w.LayoutVMouseUp(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    DRIVE_FLUSH(rig, released);
    QCOMPARE(Describe(released), Describe({Record(ModeMove, 0, 0, 0, 0, 255, 255)}));
}

void tst_CommandHandlers::pickAtTopEdge()
{
    DriveRig rig;
    QVERIFY(rig.Show(true));
    TfrmMain& w = rig.Win;
    QCOMPARE(w.FrameSetup->lRGB->text(), QStringLiteral("RGB:"));
    QWindow* window = w.windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, OnStrip(w, 100));
    QCOMPARE(w.FrameSetup->lRGB->text(), QStringLiteral("RGB:   0 255 255"));
    DRIVE_FLUSH(rig, cyan);
    QCOMPARE(Describe(cyan), Describe({Record(ModeColour, 0, 0, 0, 0, 255, 255)}));

    QTest::mouseClick(window, Qt::LeftButton, {}, OnStrip(w, 0));
    QCOMPARE(w.FrameSetup->lRGB->text(), QStringLiteral("RGB: 255   0   0"));
    DRIVE_FLUSH(rig, red);
    QCOMPARE(Describe(red), Describe({Record(ModeColour, 0, 0, 0, 255, 0, 0)}));
}

void tst_CommandHandlers::dragIsPaced()
{
    DriveRig rig;
    QVERIFY(rig.Show(true));
    TfrmMain& w = rig.Win;
    QWindow* window = w.windowHandle();
    QElapsedTimer clock;
    clock.start();
    QTest::mousePress(window, Qt::LeftButton, {}, OnStrip(w, 0));
    for (int y = 0; y <= 200; y += 5)
        QTest::mouseMove(window, OnStrip(w, y));
    QTest::mouseRelease(window, Qt::LeftButton, {}, OnStrip(w, 100));
    DRIVE_FLUSH(rig, sent);
    const qint64 elapsed = clock.elapsed();
    // At most one record per 10 ms period went out, the last being the colour of the release
    // point.
    QVERIFY(!sent.empty());
    QVERIFY2(qint64(sent.size()) <= elapsed / 10 + 1,
             qPrintable(QStringLiteral("%1 records in %2 ms").arg(sent.size()).arg(elapsed)));
    for (const PackRec& r : sent)
        QCOMPARE(r.mode, ModeColour);
    QCOMPARE(Describe(sent.back()), Describe(Record(ModeColour, 0, 0, 0, 0, 255, 255)));
}

void tst_CommandHandlers::touchTapOnStripPicksColour()
{
    DriveRig rig;
    QVERIFY(rig.Show(true));
    TfrmMain& w = rig.Win;
    int taps = 0;
    THueStrip* strip = w.FrameSetup->ColorPicker1;
    strip->OnTap = [&](QObject* sender, QPointF point) {
        ++taps;
        w.FrameSetupColorPicker1Tap(sender, point);
    };
    strip->SetHue(0.5);
    QTest::touchEvent(&w, FTouchScreen).press(0, OnStrip(w, 0));
    QTest::touchEvent(&w, FTouchScreen).release(0, OnStrip(w, 0));
    QCOMPARE(taps, 1);
    QCOMPARE(w.FrameSetup->lRGB->text(), QStringLiteral("RGB: 255   0   0"));
    DRIVE_FLUSH(rig, sent);
    QCOMPARE(Describe(sent), Describe({Record(ModeColour, 0, 0, 0, 255, 0, 0)}));
}

void tst_CommandHandlers::hiddenPanelIgnoresColour()
{
    DriveRig rig(DriveRig::Link::None);
    TfrmMain& w = rig.Win;
    w.FrameSetup->setVisible(false);
    w.FrameSetup->ColorPicker1->SetHue(0.5);
    const PackRec before = w.CurrentPack;
    w.FrameSetupColorPicker1MouseMove(nullptr, 0, 0, 0);
    w.FrameSetupColorPicker1MouseDown(nullptr, TMouseButton::mbLeft, 0, 0, 0);
    w.FrameSetupColorPicker1Tap(nullptr, QPointF());
    QCOMPARE(Describe(w.CurrentPack), Describe(before));
    QCOMPARE(w.FrameSetup->lRGB->text(), QStringLiteral("RGB:"));
    QVERIFY(!w.TimerMove->Enabled());
}

QTEST_MAIN(tst_CommandHandlers)
#include "tst_commandhandlers.moc"


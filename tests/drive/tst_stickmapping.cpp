// What a stick computes, without a window: pointer position to steering and throttle values
// (trim, clamp, reversal) on the window's area sizes, the released steering value, the read-outs
// and where a knob goes.
#include "drive/StickMapping.h"

#include <QTest>
#include <cmath>

namespace {
enum Mapping { Steering, Throttle, OneFinger };

// The window's layout: the steering area is 641 wide, the throttle area 329 x 497.
constexpr float SteeringWidth = 641;
constexpr float ThrottleWidth = 329;
constexpr float ThrottleHeight = 497;
} // namespace

class tst_StickMapping : public QObject {
    Q_OBJECT
private slots:
    void mapping_data();
    void mapping();
    void releasedSteering_data();
    void releasedSteering();
    void knobPosition_data();
    void knobPosition();
};

void tst_StickMapping::mapping_data()
{
    QTest::addColumn<int>("mapping");
    QTest::addColumn<float>("pos"); // x for steering and one-finger, y for throttle
    QTest::addColumn<double>("trim");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("label");

    QTest::newRow("steer left edge") << int(Steering) << 0.0f << 0.0 << false << -100 << "H:-100";
    QTest::newRow("steer 200") << int(Steering) << 200.0f << 0.0 << false << -53 << "H:-53";
    QTest::newRow("steer middle") << int(Steering) << 320.0f << 0.0 << false << 0 << "H:  0";
    QTest::newRow("steer 400") << int(Steering) << 400.0f << 0.0 << false << 35 << "H: 35";
    QTest::newRow("steer 545 full") << int(Steering) << 545.0f << 0.0 << false << 100 << "H:100";
    QTest::newRow("steer right edge") << int(Steering) << 640.0f << 0.0 << false << 100 << "H:100";
    QTest::newRow("steer 96.15 truncates toward zero") << int(Steering) << 96.15f << 0.0 << false << -99 << "H:-99";
    QTest::newRow("steer reversed") << int(Steering) << 400.0f << 0.0 << true << -35 << "H:-35";
    // The trim is cut toward zero and added before the clamp; the reversal comes last.
    QTest::newRow("trim 12.7 middle") << int(Steering) << 320.5f << 12.7 << false << 12 << "H: 12";
    QTest::newRow("trim -12.7 middle") << int(Steering) << 320.5f << -12.7 << false << -12 << "H:-12";
    QTest::newRow("trim 12.7 middle reversed") << int(Steering) << 320.5f << 12.7 << true << -12 << "H:-12";
    QTest::newRow("trim -100 at 545") << int(Steering) << 545.0f << -100.0 << false << 0 << "H:  0";
    QTest::newRow("trim -100 at right edge") << int(Steering) << 640.0f << -100.0 << false << 42 << "H: 42";
    QTest::newRow("trim 100 at right edge") << int(Steering) << 640.0f << 100.0 << false << 100 << "H:100";
    QTest::newRow("trim 100 at left edge") << int(Steering) << 0.0f << 100.0 << false << -42 << "H:-42";
    QTest::newRow("trim 50 left edge reversed after clamp") << int(Steering) << 0.0f << 50.0 << true << 92 << "H: 92";
    QTest::newRow("steer far beyond the area") << int(Steering) << 1.0e9f << 0.0 << false << 100 << "H:100";
    QTest::newRow("steer far before the area") << int(Steering) << -1.0e30f << 0.0 << true << 100 << "H:100";

    // Above the middle is forward.
    QTest::newRow("throttle top edge") << int(Throttle) << 0.0f << 0.0 << false << 100 << "V:100";
    QTest::newRow("throttle 100") << int(Throttle) << 100.0f << 0.0 << false << 85 << "V: 85";
    QTest::newRow("throttle middle") << int(Throttle) << 248.0f << 0.0 << false << 0 << "V:  0";
    QTest::newRow("throttle 300") << int(Throttle) << 300.0f << 0.0 << false << -29 << "V:-29";
    QTest::newRow("throttle 423") << int(Throttle) << 423.0f << 0.0 << false << -100 << "V:-100";
    QTest::newRow("throttle reversed") << int(Throttle) << 100.0f << 0.0 << true << -85 << "V:-85";
    QTest::newRow("throttle ignores trim") << int(Throttle) << 100.0f << 40.0 << false << 85 << "V: 85";
    // Mapped values past the integer range: negating the lowest one must not overflow.
    QTest::newRow("throttle far above the area") << int(Throttle) << -1.0e30f << 0.0 << false << 100 << "V:100";
    QTest::newRow("throttle far below the area") << int(Throttle) << 1.0e30f << 0.0 << true << 100 << "V:100";

    QTest::newRow("one finger 100") << int(OneFinger) << 100.0f << 0.0 << false << -65 << "H:-65";
    QTest::newRow("one finger 165") << int(OneFinger) << 165.0f << 0.0 << false << 0 << "H:  0";
    QTest::newRow("one finger 200") << int(OneFinger) << 200.0f << 0.0 << false << 35 << "H: 35";
    QTest::newRow("one finger 264") << int(OneFinger) << 264.0f << 0.0 << false << 100 << "H:100";
    QTest::newRow("one finger left edge trim 100") << int(OneFinger) << 0.0f << 100.0 << false << -66 << "H:-66";
    QTest::newRow("one finger reversed") << int(OneFinger) << 200.0f << 0.0 << true << -35 << "H:-35";
    // A centred one-finger stick sends the released steering value (releasedSteering below).
    QTest::newRow("one finger middle, trim 12 reversed") << int(OneFinger) << 164.5f << 12.0 << true << -12 << "H:-12";
}

void tst_StickMapping::mapping()
{
    QFETCH(int, mapping);
    QFETCH(float, pos);
    QFETCH(double, trim);
    QFETCH(bool, reverse);
    QFETCH(int, expected);
    QFETCH(QString, label);

    StickSetup setup;
    setup.Trim = trim;
    // Each mapping reads only its own axis's reversal: the other one is set the opposite way.
    setup.ReverseH = mapping == Throttle ? !reverse : reverse;
    setup.ReverseV = mapping == Throttle ? reverse : !reverse;
    switch (mapping) {
    case Steering:
        QCOMPARE(SteeringValue(pos, SteeringWidth, setup), expected);
        QCOMPARE(SteeringReadOut(expected), label);
        break;
    case Throttle:
        QCOMPARE(ThrottleValue(pos, ThrottleHeight, setup), expected);
        QCOMPARE(ThrottleReadOut(expected), label);
        break;
    case OneFinger:
        QCOMPARE(OneFingerSteeringValue(pos, ThrottleWidth, setup), expected);
        QCOMPARE(SteeringReadOut(expected), label);
        break;
    }
}

void tst_StickMapping::releasedSteering_data()
{
    QTest::addColumn<double>("trim");
    QTest::addColumn<bool>("reverseH");
    QTest::addColumn<int>("expected");
    // What a centred stick sends: the trim cut toward zero, clamped, then reversed.
    QTest::newRow("no trim") << 0.0 << false << 0;
    QTest::newRow("trim 12.7") << 12.7 << false << 12;
    QTest::newRow("trim 12.7 reversed") << 12.7 << true << -12;
    QTest::newRow("trim 12 reversed") << 12.0 << true << -12;
    QTest::newRow("trim -12.7") << -12.7 << false << -12;
    QTest::newRow("trim -12.7 reversed") << -12.7 << true << 12;
    QTest::newRow("trim -100") << -100.0 << false << -100;
}

void tst_StickMapping::releasedSteering()
{
    QFETCH(double, trim);
    QFETCH(bool, reverseH);
    QFETCH(int, expected);
    StickSetup setup;
    setup.Trim = trim;
    setup.ReverseH = reverseH;
    QCOMPARE(ReleasedSteeringValue(setup), expected);
}

void tst_StickMapping::knobPosition_data()
{
    QTest::addColumn<QPointF>("centre"); // NaN: centred in the area
    QTest::addColumn<QSizeF>("area");
    QTest::addColumn<QPointF>("expected");
    const double centred = std::nan("");
    // The knob line is 50 x 1: its middle goes on the point.
    QTest::newRow("steering centred") << QPointF(centred, centred) << QSizeF(641, 233) << QPointF(295.5, 116);
    QTest::newRow("throttle centred") << QPointF(centred, centred) << QSizeF(329, 497) << QPointF(139.5, 248);
    QTest::newRow("on the pointer") << QPointF(400.25, 100) << QSizeF(641, 233) << QPointF(375.25, 99.5);
    QTest::newRow("beyond the area") << QPointF(-30, 600) << QSizeF(329, 497) << QPointF(-55, 599.5);
}

void tst_StickMapping::knobPosition()
{
    QFETCH(QPointF, centre);
    QFETCH(QSizeF, area);
    QFETCH(QPointF, expected);
    const QSizeF knob(50, 1);
    const QPointF at = std::isnan(centre.x()) ? CentredKnobPosition(area, knob) : KnobPosition(centre, knob);
    QCOMPARE(at, expected);
}

QTEST_APPLESS_MAIN(tst_StickMapping)
#include "tst_stickmapping.moc"

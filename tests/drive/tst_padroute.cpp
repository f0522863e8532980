// The game pad's decisions without a window or a pad: the values its sticks give through the
// stick mappings, the dead zone, and when a stick is pressed, moved, released or left alone; on
// the window's layout (LayoutH 641 x 233, LayoutV 329 x 497), no trim, no reversal.
#include "drive/PadRoute.h"

#include <QStringList>
#include <QTest>

namespace {
const QSizeF SteeringArea(641, 233);
const QSizeF ThrottleArea(329, 497);

// "press S x=-100; move T y=50; release S": each step with the values its position gives.
QString Describe(const QList<PadStep>& steps, bool oneFinger)
{
    const StickSetup setup;
    QStringList parts;
    for (const PadStep& s : steps) {
        QString text = s.Action == PadStep::Press  ? QStringLiteral("press")
                       : s.Action == PadStep::Move ? QStringLiteral("move")
                                                   : QStringLiteral("release");
        const auto x = float(s.Position.x());
        const auto y = float(s.Position.y());
        if (s.Target == Stick::Steering) {
            text += QStringLiteral(" S");
            if (s.Action != PadStep::Release)
                text += QStringLiteral(" x=%1").arg(SteeringValue(x, float(SteeringArea.width()), setup));
        } else {
            text += QStringLiteral(" T");
            if (s.Action != PadStep::Release && oneFinger)
                text += QStringLiteral(" x=%1").arg(OneFingerSteeringValue(x, float(ThrottleArea.width()), setup));
            if (s.Action != PadStep::Release)
                text += QStringLiteral(" y=%1").arg(ThrottleValue(y, float(ThrottleArea.height()), setup));
        }
        if (s.Action == PadStep::Press && !s.Fresh)
            text += QStringLiteral(" (held on)");
        parts << text;
    }
    return parts.join(QStringLiteral("; "));
}

struct Call {
    PadSticks Sticks;
    bool OneFinger;
    StickHolder Steering;
    StickHolder Throttle;
    const char* Expected;
};
} // namespace

Q_DECLARE_METATYPE(PadSticks)
Q_DECLARE_METATYPE(StickHolder)

class tst_PadRoute : public QObject {
    Q_OBJECT
private slots:
    void firstRoute_data();
    void firstRoute();
    void holdMoveLetGo();
    void fullDeflectionReadsFull_data();
    void fullDeflectionReadsFull();
};

void tst_PadRoute::firstRoute_data()
{
    QTest::addColumn<PadSticks>("sticks"); // left x, left y, right x
    QTest::addColumn<bool>("oneFinger");
    QTest::addColumn<StickHolder>("throttle"); // who holds the throttle stick; nobody holds the steering
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("inUse");

    const auto none = StickHolder::None;
    QTest::newRow("centred") << PadSticks{0, 0, 0} << false << none << "" << false;
    QTest::newRow("throttle full forward") << PadSticks{0, -32768, 0} << false << none << "press T y=100" << true;
    QTest::newRow("throttle full back") << PadSticks{0, 32767, 0} << false << none << "press T y=-100" << true;
    QTest::newRow("throttle half forward") << PadSticks{0, -16384, 0} << false << none << "press T y=50" << true;
    QTest::newRow("dead zone: the last centred value") << PadSticks{0, -3276, 0} << false << none << "" << false;
    QTest::newRow("dead zone: the first value out, forward")
        << PadSticks{0, -3277, 0} << false << none << "press T y=10" << true;
    QTest::newRow("dead zone: the first value out, back")
        << PadSticks{0, 3277, 0} << false << none << "press T y=-10" << true;
    QTest::newRow("dead zone: a rest beside the centre")
        << PadSticks{3000, -3000, 3276} << false << none << "" << false;
    // A drag to exactly 15 % of the steering area's width reads -99.
    QTest::newRow("steering full left") << PadSticks{0, 0, -32768} << false << none << "press S x=-100" << true;
    QTest::newRow("steering full right") << PadSticks{0, 0, 32767} << false << none << "press S x=100" << true;
    QTest::newRow("steering and throttle, steering first")
        << PadSticks{0, -16384, 16384} << false << none << "press S x=50; press T y=50" << true;
    QTest::newRow("left stick sideways steers nothing in two-finger mode")
        << PadSticks{32767, 0, 0} << false << none << "" << false;
    QTest::newRow("one finger: diagonal") << PadSticks{16384, -16384, 0} << true << none << "press T x=50 y=50" << true;
    QTest::newRow("one finger: sideways alone")
        << PadSticks{-32768, 1000, 0} << true << none << "press T x=-100 y=0" << true;
    QTest::newRow("one finger: the right stick steers nothing")
        << PadSticks{0, 0, 32767} << true << none << "" << false;
    QTest::newRow("a hand's throttle is left alone, the steering goes on")
        << PadSticks{0, -32768, 32767} << false << StickHolder::Hand << "press S x=100" << true;
    QTest::newRow("the pad's throttle, back in the dead zone")
        << PadSticks{0, 2000, 0} << false << StickHolder::Pad << "release T" << false;
}

void tst_PadRoute::firstRoute()
{
    QFETCH(PadSticks, sticks);
    QFETCH(bool, oneFinger);
    QFETCH(StickHolder, throttle);
    QFETCH(QString, expected);
    QFETCH(bool, inUse);

    PadRoute route;
    QCOMPARE(
        Describe(route.Route(sticks, SteeringArea, ThrottleArea, oneFinger, StickHolder::None, throttle), oneFinger),
        expected);
    QCOMPARE(route.InUse(), inUse);
}

void tst_PadRoute::holdMoveLetGo()
{
    // One route after another, the holders as the window would have them after each.
    using H = StickHolder;
    const Call calls[] = {
        {{0, -16384, 0}, false, H::None, H::None, "press T y=50"},
        {{0, -16384, 0}, false, H::None, H::Pad, ""}, // standing still sends nothing
        {{0, -32768, 0}, false, H::None, H::Pad, "move T y=100"},
        {{0, -32768, 32767}, false, H::None, H::Hand, "press S x=100"}, // the mouse took the throttle
        {{0, 0, 32767}, false, H::Pad, H::Hand, ""},
        {{0, -32768, 32767}, false, H::Pad, H::None, "press T y=100"}, // the mouse let go
        {{0, -32768, 32767}, true, H::Pad, H::Pad, "release S; release T; press T x=0 y=100 (held on)"}, // mode switch
        {{16384, -32768, 32767}, true, H::None, H::Pad, "move T x=50 y=100"},
        {{0, 0, 0}, true, H::None, H::Pad, "release T"},
        {{0, 0, 0}, true, H::None, H::None, ""},
        {{0, -16384, 0}, true, H::None, H::None, "press T x=0 y=50"}, // a new push
        // The window let go of the pad's stick while it was away; back in front, the stick is
        // found still pushed.
        {{0, -16384, 0}, true, H::None, H::None, "press T x=0 y=50 (held on)"},
    };
    PadRoute route;
    int i = 0;
    for (const Call& c : calls) {
        const QString got = Describe(
            route.Route(c.Sticks, SteeringArea, ThrottleArea, c.OneFinger, c.Steering, c.Throttle), c.OneFinger);
        QVERIFY2(got == QLatin1String(c.Expected),
                 qPrintable(QStringLiteral("route %1: got \"%2\", expected \"%3\"").arg(i).arg(got, c.Expected)));
        ++i;
    }
}

void tst_PadRoute::fullDeflectionReadsFull_data()
{
    QTest::addColumn<float>("extent");
    // The designed sizes, and those of a maximised window (1280 x 800, 1920 x 1080 less the bars).
    for (const float extent : {641.0f, 233.0f, 329.0f, 497.0f, 801.25f, 662.667f, 1201.875f, 411.25f, 845.3f})
        QTest::addRow("%g", double(extent)) << extent;
}

void tst_PadRoute::fullDeflectionReadsFull()
{
    QFETCH(float, extent);
    for (const AxisMapping mapping : {StickMapping, OneFingerSteeringMapping}) {
        QCOMPARE(MapAxis(PadPoint(PadFraction(-32768), extent, mapping), extent, mapping), -100);
        QCOMPARE(MapAxis(PadPoint(PadFraction(32767), extent, mapping), extent, mapping), 100);
        QCOMPARE(MapAxis(PadPoint(PadFraction(16384), extent, mapping), extent, mapping), 50);
        QCOMPARE(MapAxis(PadPoint(0.0, extent, mapping), extent, mapping), 0);
    }
}

QTEST_APPLESS_MAIN(tst_PadRoute)
#include "tst_padroute.moc"

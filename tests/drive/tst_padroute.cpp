// The game pad's decisions without a window or a pad: the values its sticks give through the
// stick mappings (a push to a fraction reads what a drag to the same fraction reads, full travel
// reaches what a drag into the margin reaches, whatever the trim), the dead zone with its way out
// further from the centre than its way in, and when a stick is pressed, moved, released or left
// alone.
#include "drive/PadRoute.h"

#include <QStringList>
#include <QTest>

namespace {
// "press S x=-100; move T y=50; release S": each step with the values its place gives with no
// trim and no reversal.
QString Describe(const QList<PadStep>& steps, bool oneFinger)
{
    QStringList parts;
    for (const PadStep& s : steps) {
        QString text = s.Action == PadStep::Press  ? QStringLiteral("press")
                       : s.Action == PadStep::Move ? QStringLiteral("move")
                                                   : QStringLiteral("release");
        if (s.Target == Stick::Steering) {
            text += QStringLiteral(" S");
            if (s.Action != PadStep::Release)
                text += QStringLiteral(" x=%1").arg(FinishSteering(s.Place.X, 0, false));
        } else {
            text += QStringLiteral(" T");
            if (s.Action != PadStep::Release && oneFinger)
                text += QStringLiteral(" x=%1").arg(FinishSteering(s.Place.X, 0, false));
            if (s.Action != PadStep::Release)
                text += QStringLiteral(" y=%1").arg(FinishThrottle(s.Place.Y, false));
        }
        if (s.Action == PadStep::Press && !s.Fresh)
            text += QStringLiteral(" (held on)");
        parts << text;
    }
    return parts.join(QStringLiteral("; "));
}

StickState Held(StickInput by)
{
    StickState state;
    state.Press(by);
    return state;
}
const StickState Nobody;
const StickState Hand = Held(StickInput::Mouse);
const StickState Pad = Held(StickInput::Pad);

struct Call {
    PadSticks Sticks;
    bool OneFinger;
    StickState Steering;
    StickState Throttle;
    const char* Expected;
};

// The pad driving the sticks alone, their states kept as the window keeps them.
struct PadDriven {
    QString Route(const PadSticks& sticks, bool oneFinger = false)
    {
        const QList<PadStep> steps = Routing.Route(sticks, oneFinger, States[0], States[1]);
        for (const PadStep& step : steps) {
            StickState& state = States[int(step.Target)];
            if (step.Action == PadStep::Press)
                state.Press(StickInput::Pad);
            else if (step.Action == PadStep::Release)
                state.Release();
        }
        return Describe(steps, oneFinger);
    }
    PadRoute Routing;
    StickState States[2];
};
} // namespace

Q_DECLARE_METATYPE(PadSticks)
Q_DECLARE_METATYPE(StickState)
Q_DECLARE_METATYPE(AxisMapping)

class tst_PadRoute : public QObject {
    Q_OBJECT
private slots:
    void firstRoute_data();
    void firstRoute();
    void holdMoveLetGo();
    void deadZoneEdge_data();
    void deadZoneEdge();
    void pushReadsAsADragToTheSameFraction_data();
    void pushReadsAsADragToTheSameFraction();
    void fullLockWithTrim_data();
    void fullLockWithTrim();
};

void tst_PadRoute::firstRoute_data()
{
    QTest::addColumn<PadSticks>("sticks"); // left x, left y, right x
    QTest::addColumn<bool>("oneFinger");
    QTest::addColumn<StickState>("throttle"); // who holds the throttle stick; nobody holds the steering
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("inUse");

    QTest::newRow("centred") << PadSticks{0, 0, 0} << false << Nobody << "" << false;
    QTest::newRow("throttle full forward") << PadSticks{0, -32768, 0} << false << Nobody << "press T y=100" << true;
    QTest::newRow("throttle full back") << PadSticks{0, 32767, 0} << false << Nobody << "press T y=-100" << true;
    QTest::newRow("throttle half forward") << PadSticks{0, -16384, 0} << false << Nobody << "press T y=50" << true;
    QTest::newRow("a rest beside the centre") << PadSticks{3000, -3000, 3276} << false << Nobody << "" << false;
    QTest::newRow("steering full left") << PadSticks{0, 0, -32768} << false << Nobody << "press S x=-100" << true;
    QTest::newRow("steering full right") << PadSticks{0, 0, 32767} << false << Nobody << "press S x=100" << true;
    QTest::newRow("steering and throttle, steering first")
        << PadSticks{0, -16384, 16384} << false << Nobody << "press S x=50; press T y=50" << true;
    QTest::newRow("left stick sideways steers nothing in two-finger mode")
        << PadSticks{32767, 0, 0} << false << Nobody << "" << false;
    QTest::newRow("one finger: diagonal") << PadSticks{16384, -16384, 0} << true << Nobody << "press T x=50 y=50" << true;
    QTest::newRow("one finger: sideways alone")
        << PadSticks{-32768, 1000, 0} << true << Nobody << "press T x=-100 y=0" << true;
    QTest::newRow("one finger: the right stick steers nothing") << PadSticks{0, 0, 32767} << true << Nobody << ""
                                                                 << false;
    QTest::newRow("a hand's throttle is left alone, the steering goes on")
        << PadSticks{0, -32768, 32767} << false << Hand << "press S x=100" << true;
    QTest::newRow("the pad's throttle, back in the dead zone")
        << PadSticks{0, 2000, 0} << false << Pad << "release T" << false;
}

void tst_PadRoute::firstRoute()
{
    QFETCH(PadSticks, sticks);
    QFETCH(bool, oneFinger);
    QFETCH(StickState, throttle);
    QFETCH(QString, expected);
    QFETCH(bool, inUse);

    PadRoute route;
    QCOMPARE(Describe(route.Route(sticks, oneFinger, Nobody, throttle), oneFinger), expected);
    QCOMPARE(route.InUse(), inUse);
}

void tst_PadRoute::holdMoveLetGo()
{
    // One route after another, the holders as the window would have them after each.
    const Call calls[] = {
        {{0, -16384, 0}, false, Nobody, Nobody, "press T y=50"},
        {{0, -16384, 0}, false, Nobody, Pad, ""}, // standing still sends nothing
        {{0, -32768, 0}, false, Nobody, Pad, "move T y=100"},
        {{0, -32768, 32767}, false, Nobody, Hand, "press S x=100"}, // the mouse took the throttle
        {{0, 0, 32767}, false, Pad, Hand, ""},
        {{0, -32768, 32767}, false, Pad, Nobody, "press T y=100"}, // the mouse let go
        {{0, -32768, 32767}, true, Pad, Pad, "release S; release T; press T x=0 y=100 (held on)"}, // mode switch
        {{16384, -32768, 32767}, true, Nobody, Pad, "move T x=50 y=100"},
        {{0, 0, 0}, true, Nobody, Pad, "release T"},
        {{0, 0, 0}, true, Nobody, Nobody, ""},
        {{0, -16384, 0}, true, Nobody, Nobody, "press T x=0 y=50"}, // a new push
        // The window let go of the pad's stick while it was away; back in front, the stick is
        // found still pushed.
        {{0, -16384, 0}, true, Nobody, Nobody, "press T x=0 y=50 (held on)"},
    };
    PadRoute route;
    int i = 0;
    for (const Call& c : calls) {
        const QString got = Describe(route.Route(c.Sticks, c.OneFinger, c.Steering, c.Throttle), c.OneFinger);
        QVERIFY2(got == QLatin1String(c.Expected),
                 qPrintable(QStringLiteral("route %1: got \"%2\", expected \"%3\"").arg(i).arg(got, c.Expected)));
        ++i;
    }
}

void tst_PadRoute::deadZoneEdge_data()
{
    // The throttle axis read after read (up is forward), and what each read does. The way out of
    // the dead zone is at 13 % of the travel (4260 of 32767), the way back in below 10 % (3277).
    QTest::addColumn<QList<int>>("reads");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("hover: resting just inside the way out")
        << QList<int>{-3277, -4000, -4259, -4259, -4100} << QStringList{"", "", "", "", ""};
    QTest::newRow("jitter about the way in, from the centre")
        << QList<int>{-3200, -3400, -3100, -3500, 3400, -3300} << QStringList{"", "", "", "", "", ""};
    QTest::newRow("leave: the first read out, forward and back")
        << QList<int>{-4260, 0, 4260} << QStringList{"press T y=13", "release T", "press T y=-13"};
    QTest::newRow("return: pushed, then back down to the way in")
        << QList<int>{-16384, -3600, -3277, -3276} << QStringList{"press T y=50", "move T y=10", "", "release T"};
    QTest::newRow("jitter about the way in, pushed: one release, then nothing")
        << QList<int>{-16384, -3300, -3200, -3400, -3100, -4200, -3000}
        << QStringList{"press T y=50", "move T y=10", "release T", "", "", "", ""};
}

void tst_PadRoute::deadZoneEdge()
{
    QFETCH(QList<int>, reads);
    QFETCH(QStringList, expected);
    PadDriven pad;
    QStringList got;
    for (const int y : reads)
        got << pad.Route(PadSticks{0, y, 0});
    QCOMPARE(got, expected);
}

void tst_PadRoute::pushReadsAsADragToTheSameFraction_data()
{
    QTest::addColumn<AxisMapping>("mapping");
    QTest::addColumn<float>("extent");
    // The designed sizes, and those of a maximised window (1280 x 800, 1920 x 1080 less the bars).
    for (const float extent : {641.0f, 233.0f, 329.0f, 497.0f, 801.25f, 662.667f, 1201.875f, 411.25f, 845.3f}) {
        QTest::addRow("span 0.7, %g", double(extent)) << StickMapping << extent;
        QTest::addRow("span 0.6, %g", double(extent)) << OneFingerSteeringMapping << extent;
    }
}

void tst_PadRoute::pushReadsAsADragToTheSameFraction()
{
    QFETCH(AxisMapping, mapping);
    QFETCH(float, extent);
    // Up to the full zone a push to a fraction of the travel reads what a drag to that fraction
    // of the way to the +-100 point reads; the knob goes where that drag would put it.
    for (const int axis : {-29490, -16384, -8000, -4260, 4260, 8000, 16384, 29490}) {
        const int place = PadPlace(PadFraction(axis), mapping);
        QCOMPARE(place, int(PadFraction(axis) * 100));
        const double point = AxisPoint(place, extent, mapping);
        const int dragged = MapAxis(float(point), extent, mapping);
        QVERIFY2(std::abs(dragged - place) <= 1,
                 qPrintable(QStringLiteral("axis %1: the pad reads %2, a drag to its knob %3").arg(axis).arg(place).arg(dragged)));
    }
    // Full travel reaches the area's edge, where a drag into the margin ends.
    QCOMPARE(PadPlace(PadFraction(-32768), mapping), MapAxis(0.0f, extent, mapping));
    QCOMPARE(PadPlace(PadFraction(32767), mapping), MapAxis(extent, extent, mapping));
    QCOMPARE(PadPlace(PadFraction(32767), mapping), MarginEnd(mapping));
}

void tst_PadRoute::fullLockWithTrim_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<bool>("oneFinger");
    QTest::addColumn<double>("trim");
    QTest::addColumn<bool>("reverseH");
    QTest::addColumn<int>("expected"); // X, as a drag to the edge of the area gives it too

    QTest::newRow("trim 20, full left") << -32768 << false << 20.0 << false << -100;
    QTest::newRow("trim 20, full right") << 32767 << false << 20.0 << false << 100;
    QTest::newRow("trim -20, full right") << 32767 << false << -20.0 << false << 100;
    QTest::newRow("trim -20, full left") << -32768 << false << -20.0 << false << -100;
    QTest::newRow("trim 20, full left, Reverse H") << -32768 << false << 20.0 << true << 100;
    QTest::newRow("trim -20, full right, Reverse H") << 32767 << false << -20.0 << true << -100;
    QTest::newRow("trim 12.7, nearly full left (a pad short of its end)") << -31000 << false << 12.7 << false << -100;
    // As far as the mouse reaches into the margin, and no further.
    QTest::newRow("trim -100, full right") << 32767 << false << -100.0 << false << 42;
    QTest::newRow("trim 100, full left, Reverse H") << -32768 << false << 100.0 << true << 42;
    QTest::newRow("one finger: trim 20, full left") << -32768 << true << 20.0 << false << -100;
    QTest::newRow("one finger: trim -20, full right, Reverse H") << 32767 << true << -20.0 << true << -100;
    QTest::newRow("one finger: trim -100, full right") << 32767 << true << -100.0 << false << 66;
}

void tst_PadRoute::fullLockWithTrim()
{
    QFETCH(int, axis);
    QFETCH(bool, oneFinger);
    QFETCH(double, trim);
    QFETCH(bool, reverseH);
    QFETCH(int, expected);

    PadRoute route;
    const PadSticks sticks = oneFinger ? PadSticks{axis, 0, 0} : PadSticks{0, 0, axis};
    const QList<PadStep> steps = route.Route(sticks, oneFinger, Nobody, Nobody);
    QCOMPARE(steps.size(), 1);
    QCOMPARE(FinishSteering(steps.front().Place.X, trim, reverseH), expected);
    if (axis == -32768 || axis == 32767) {
        // The drag to the same side's edge of the area (the window's sizes) gives the same.
        const float extent = oneFinger ? 329.0f : 641.0f;
        const AxisMapping mapping = oneFinger ? OneFingerSteeringMapping : StickMapping;
        QCOMPARE(FinishSteering(MapAxis(axis < 0 ? 0.0f : extent, extent, mapping), trim, reverseH), expected);
    }
}

QTEST_APPLESS_MAIN(tst_PadRoute)
#include "tst_padroute.moc"

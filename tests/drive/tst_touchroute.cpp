// The touch routing's decisions for one touch event, without a window: which finger moves which
// stick and where, which sticks are released, on the window's layout (LayoutH at (352, 304)
// 641 x 233, LayoutV at (0, 48) 329 x 497).
#include "drive/TouchRoute.h"

#include <QStringList>
#include <QTest>

namespace {
const QRectF SteeringBounds(352, 304, 641, 233);
const QRectF ThrottleBounds(0, 48, 329, 497);

// "S 48,46; T 0,0 | release S T": the moves in order, then the sticks released.
QString Describe(const TouchRoute& route)
{
    QStringList moves;
    for (const StickMove& m : route.Moves)
        moves << QStringLiteral("%1 %2,%3")
                     .arg(m.Target == Stick::Steering ? QLatin1Char('S') : QLatin1Char('T'))
                     .arg(m.Position.x())
                     .arg(m.Position.y());
    QString released = QStringLiteral("release");
    if (route.ReleaseSteering)
        released += QStringLiteral(" S");
    if (route.ReleaseThrottle)
        released += QStringLiteral(" T");
    return (moves.isEmpty() ? QString() : moves.join(QStringLiteral("; ")) + u' ') + u'|' + u' ' + released;
}
} // namespace

class tst_TouchRoute : public QObject {
    Q_OBJECT
private slots:
    void route_data();
    void route();
};

void tst_TouchRoute::route_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<bool>("oneFinger");
    QTest::addColumn<QRectF>("nothingThere"); // where the hit test finds no control
    QTest::addColumn<QString>("expected");

    const QRectF everywhereSomething;
    QTest::newRow("no finger") << QList<QPointF>{} << false << everywhereSomething << "| release S T";
    QTest::newRow("cut toward zero before the offset")
        << QList<QPointF>{{400.9, 350.7}} << false << everywhereSomething << "S 48,46 | release T";
    QTest::newRow("left and top edges belong to the area")
        << QList<QPointF>{{352, 304}} << false << everywhereSomething << "S 0,0 | release T";
    QTest::newRow("right edge belongs to the neighbour")
        << QList<QPointF>{{993, 400}} << false << everywhereSomething << "| release S T";
    QTest::newRow("bottom edge belongs to the neighbour")
        << QList<QPointF>{{100, 545}} << false << everywhereSomething << "| release S T";
    QTest::newRow("just inside the bottom edge")
        << QList<QPointF>{{100, 544.99}} << false << everywhereSomething << "T 100,496 | release S";
    QTest::newRow("one finger on each stick")
        << QList<QPointF>{{164, 148}, {752, 404}} << false << everywhereSomething << "T 164,100; S 400,100 | release";
    QTest::newRow("two fingers on one stick, in list order")
        << QList<QPointF>{{752, 404}, {552, 404}} << false << everywhereSomething
        << "S 400,100; S 200,100 | release T";
    QTest::newRow("nothing that takes pointer input under the finger")
        << QList<QPointF>{{752, 404}} << false << QRectF(700, 380, 100, 50) << "| release S T";
    QTest::newRow("one finger: the throttle stick holds the steering too")
        << QList<QPointF>{{164, 148}} << true << everywhereSomething << "T 164,100 | release";
    // The hidden steering area is found by no hit test: the enlarged camera view lies there.
    QTest::newRow("one finger: a finger where the steering area hides")
        << QList<QPointF>{{752, 404}} << true << SteeringBounds << "| release S T";
}

void tst_TouchRoute::route()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(bool, oneFinger);
    QFETCH(QRectF, nothingThere);
    QFETCH(QString, expected);

    TTouches touches;
    for (qsizetype i = 0; i < points.size(); ++i)
        touches.append(TTouch{i, points[i], TTouchAction::Move});
    const auto hitTest = [&](QPointF p) { return !WithinBounds(p, nothingThere); };
    QCOMPARE(Describe(RouteTouches(touches, SteeringBounds, ThrottleBounds, oneFinger, hitTest)), expected);
}

QTEST_APPLESS_MAIN(tst_TouchRoute)
#include "tst_touchroute.moc"

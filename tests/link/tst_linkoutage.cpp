// A link failure told once per outage, against loopback cars: a car that refuses, one that does
// not answer, an address the link cannot use. While the link is down only deliberate records
// try it; routine ones are dropped without a try and never sent later; the first good send or
// Connect ends the outage.
#include "link/LinkOutage.h"
#include "link/TRCSocket.h"
#include "tests/drive/Records.h"
#include "tests/shared/TestSupport.h"

#include <QTest>

namespace {

enum Start { RoutineRefused, DeliberateRefused, OpenRefused, OpenNoAddress, DeliberateNotAnswered };

// Runs the call and waits (at most 5 s) for what it led to: the error's message, thrown at
// once or told from the event loop, or an empty text once the link is connected.
template <class F>
QString ErrorOf(const TRCSocket& link, const QStringList& told, F&& call)
{
    const qsizetype before = told.size();
    try {
        call();
    } catch (const ESocketError& e) {
        return e.Message();
    }
    static_cast<void>(QTest::qWaitFor([&] { return told.size() > before || link.Connected; }, 5000));
    return told.size() > before ? told.last() : QString();
}

const QString Refused = QStringLiteral("Network socket error: Connection refused (111), on API 'connect'");

} // namespace

class tst_LinkOutage : public QObject {
    Q_OBJECT
private slots:
    void toldOnceHeldBackUntilTheFirstGoodSend_data();
    void toldOnceHeldBackUntilTheFirstGoodSend();
    void openKeepsALiveConnectionAndReplacesAClosedOne();
    void quietTriesGoOnWhileTheFailureIsTold();
};

void tst_LinkOutage::toldOnceHeldBackUntilTheFirstGoodSend_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("error");
    QTest::newRow("routine send, car refuses") << int(RoutineRefused) << Refused;
    QTest::newRow("deliberate send, car refuses") << int(DeliberateRefused) << Refused;
    QTest::newRow("Connect, car refuses") << int(OpenRefused) << Refused;
    QTest::newRow("Connect, address with a blank") << int(OpenNoAddress) << QStringLiteral("No address specified");
    QTest::newRow("deliberate send, car does not answer") << int(DeliberateNotAnswered)
                                                          << QStringLiteral("Timeout on API 'connect'");
}

void tst_LinkOutage::toldOnceHeldBackUntilTheFirstGoodSend()
{
    QFETCH(int, start);
    QFETCH(QString, error);

    const LoopbackPort refusing;
    const SilentPort silent;
    if (start == DeliberateNotAnswered && !silent.Silent())
        QSKIP("this system completes connections beyond a full listen queue");
    RecordReceiver car;
    TRCSocket link;
    link.ip = QStringLiteral("127.0.0.1");
    link.port = start == DeliberateNotAnswered ? silent.Port() : refusing.Port();
    LinkOutage outage;
    QStringList told;
    outage.Tell = [&](const QString& message) { told << message; };
    QVERIFY(!outage.Down());

    // The failure that starts the outage reaches the caller, whatever asked for the record.
    QString first;
    switch (start) {
    case RoutineRefused:
        first = ErrorOf(link, told, [&] { outage.Send(link, MoveRecord(1, 1), int(PackRecSize), SendIntent::Routine); });
        break;
    case DeliberateRefused:
    case DeliberateNotAnswered:
        first = ErrorOf(link, told, [&] { outage.Send(link, MoveRecord(1, 1), int(PackRecSize), SendIntent::Deliberate); });
        break;
    case OpenNoAddress:
        link.ip = QStringLiteral("127.0.0.1 ");
        link.port = car.Port();
        [[fallthrough]];
    case OpenRefused:
        first = ErrorOf(link, told, [&] { outage.Open(link); });
        break;
    }
    QCOMPARE(first, error);
    QVERIFY(outage.Down());

    // The car is there now, but routine records do not try the link: nothing is told, nothing
    // connects, and none of them is kept for later.
    link.ip = QStringLiteral("127.0.0.1");
    link.port = car.Port();
    const qsizetype toldBefore = told.size();
    for (int i = 0; i < 3; ++i)
        outage.Send(link, MoveRecord(2, i), int(PackRecSize), SendIntent::Routine);
    QVERIFY(outage.Down());
    QVERIFY2(!link.Connected && !link.Connecting(), "a routine record tried the link while it was down");
    QCOMPARE(told.size(), toldBefore);

    // A deliberate record tries, reaches the car and ends the outage; routine records go again.
    const PackRec asked = MoveRecord(-3, 33);
    QCOMPARE(ErrorOf(link, told, [&] { outage.Send(link, asked, int(PackRecSize), SendIntent::Deliberate); }), QString());
    QVERIFY(!outage.Down());
    const PackRec after = MoveRecord(4, 44);
    outage.Send(link, after, int(PackRecSize), SendIntent::Routine);
    QVERIFY2(car.WaitForRecords(2), "the records after the outage arrived");
    QCOMPARE(Describe(car.Records()), Describe({asked, after}));
    QCOMPARE(car.Connections(), 1);
}

void tst_LinkOutage::openKeepsALiveConnectionAndReplacesAClosedOne()
{
    RecordReceiver car;
    TRCSocket link;
    link.ip = QStringLiteral("127.0.0.1");
    link.port = car.Port();
    LinkOutage outage;
    QStringList told;
    outage.Tell = [&](const QString& message) { told << message; };
    QCOMPARE(ErrorOf(link, told, [&] { outage.Open(link); }), QString());
    QVERIFY(link.Connected);
    QVERIFY2(car.WaitForConnections(1), "Connect opened the connection before any record");
    QCOMPARE(ErrorOf(link, told, [&] { outage.Open(link); }), QString());
    outage.Send(link, MoveRecord(1, 1), int(PackRecSize), SendIntent::Routine);
    QVERIFY2(car.WaitForRecords(1), "the record went on the open connection");
    QCOMPARE(car.Connections(), 1);

    // The car restarted: Connect finds its end gone and connects anew.
    car.CloseConnection();
    QTRY_VERIFY2(!link.Connected, "the connection's end reached the link");
    QCOMPARE(ErrorOf(link, told, [&] { outage.Open(link); }), QString());
    QVERIFY2(car.WaitForConnections(2), "Connect replaced the closed connection");
    QVERIFY(!outage.Down());
    QVERIFY2(told.isEmpty(), "a car that restarted is not told");
}

// The window tells a failure in a modal box, which holds the telling until the operator
// dismisses it while the event loop runs on. The car must get the stop as soon as it can be
// reached again, not when someone comes back to the screen.
void tst_LinkOutage::quietTriesGoOnWhileTheFailureIsTold()
{
    RecordReceiver car;
    const LoopbackPort refusing;
    TRCSocket link;
    link.ip = QStringLiteral("127.0.0.1");
    link.port = car.Port();
    LinkOutage outage;
    const PackRec moving = MoveRecord(0, 50);
    const PackRec stop = MoveRecord(0, 0);
    PackRec sticks = moving;
    outage.CurrentState = [&] { return sticks; };
    QStringList told;
    bool stopWhileTold = false;
    outage.Tell = [&](const QString& message) {
        told << message;
        link.port = car.Port(); // the car can be reached again while the box is open
        stopWhileTold = car.WaitForRecords(2);
    };
    QCOMPARE(ErrorOf(link, told, [&] { outage.Send(link, moving, int(PackRecSize), SendIntent::Deliberate); }), QString());
    QVERIFY2(car.WaitForRecords(1), "the move reached the car");

    // The hand lets go, the connection goes and the car cannot be reached: the quiet try that
    // follows is refused, and that is told.
    sticks = stop;
    link.port = refusing.Port();
    car.CloseConnection(true);
    QTRY_COMPARE_WITH_TIMEOUT(told, QStringList({Refused}), 5000);
    QVERIFY2(stopWhileTold, "the stop reached the car only after the failure was told");
    QCOMPARE(Describe(car.Records()), Describe({moving, stop}));
}

QTEST_GUILESS_MAIN(tst_LinkOutage)
#include "tst_linkoutage.moc"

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

// The error's message, or an empty text when the call returned normally.
template <class F>
QString ErrorOf(F&& call)
{
    try {
        call();
    } catch (const ESocketError& e) {
        return e.Message();
    }
    return {};
}

const QString Refused = QStringLiteral("Network socket error: Connection refused (111), on API 'connect'");

} // namespace

class tst_LinkOutage : public QObject {
    Q_OBJECT
private slots:
    void toldOnceHeldBackUntilTheFirstGoodSend_data();
    void toldOnceHeldBackUntilTheFirstGoodSend();
    void openKeepsALiveConnectionAndReplacesAClosedOne();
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
    QVERIFY(!outage.Down());

    // The failure that starts the outage reaches the caller, whatever asked for the record.
    QString first;
    switch (start) {
    case RoutineRefused:
        first = ErrorOf([&] { outage.Send(link, MoveRecord(1, 1), int(PackRecSize), SendIntent::Routine); });
        break;
    case DeliberateRefused:
    case DeliberateNotAnswered:
        first = ErrorOf([&] { outage.Send(link, MoveRecord(1, 1), int(PackRecSize), SendIntent::Deliberate); });
        break;
    case OpenNoAddress:
        link.ip = QStringLiteral("127.0.0.1 ");
        link.port = car.Port();
        [[fallthrough]];
    case OpenRefused:
        first = ErrorOf([&] { outage.Open(link); });
        break;
    }
    QCOMPARE(first, error);
    QVERIFY(outage.Down());

    // The car is there now, but routine records do not try the link: nothing is told, nothing
    // connects, and none of them is kept for later.
    link.ip = QStringLiteral("127.0.0.1");
    link.port = car.Port();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ErrorOf([&] { outage.Send(link, MoveRecord(2, i), int(PackRecSize), SendIntent::Routine); }), QString());
    QVERIFY(outage.Down());
    QVERIFY2(!link.Connected, "a routine record tried the link while it was down");

    // A deliberate record tries, reaches the car and ends the outage; routine records go again.
    const PackRec asked = MoveRecord(-3, 33);
    QCOMPARE(ErrorOf([&] { outage.Send(link, asked, int(PackRecSize), SendIntent::Deliberate); }), QString());
    QVERIFY(!outage.Down());
    const PackRec after = MoveRecord(4, 44);
    QCOMPARE(ErrorOf([&] { outage.Send(link, after, int(PackRecSize), SendIntent::Routine); }), QString());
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
    QCOMPARE(ErrorOf([&] { outage.Open(link); }), QString());
    QVERIFY(link.Connected);
    QVERIFY2(car.WaitForConnections(1), "Connect opened the connection before any record");
    QCOMPARE(ErrorOf([&] { outage.Open(link); }), QString());
    QCOMPARE(ErrorOf([&] { outage.Send(link, MoveRecord(1, 1), int(PackRecSize), SendIntent::Routine); }), QString());
    QVERIFY2(car.WaitForRecords(1), "the record went on the open connection");
    QCOMPARE(car.Connections(), 1);

    // The car restarted: Connect finds its end gone and connects anew.
    car.CloseConnection();
    QVERIFY2(WaitUntil([&] { return link.FClientSocket.PeerClosed(); }), "the connection's end reached the link");
    QCOMPARE(ErrorOf([&] { outage.Open(link); }), QString());
    QVERIFY2(car.WaitForConnections(2), "Connect replaced the closed connection");
    QVERIFY(!outage.Down());
}

QTEST_GUILESS_MAIN(tst_LinkOutage)
#include "tst_linkoutage.moc"

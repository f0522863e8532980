// The car link against loopback receivers: the records on the wire, failed connects, broken and
// stalled connections, and the fresh connection after a failed send.
#include "link/PackRec.h"
#include "link/TRCSocket.h"
#include "tests/shared/TestSupport.h"

#include <QTest>
#include <csignal>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(PackRec)

namespace {

const QString Loopback = QStringLiteral("127.0.0.1");

void PointAt(TRCSocket& link, std::uint16_t port)
{
    link.ip = Loopback;
    link.port = port;
}

// Sends one record as every caller does; the error's message, or an empty text on success.
QString SendError(TRCSocket& link, const PackRec& rec)
{
    try {
        link.Send(rec, int(PackRecSize));
    } catch (const ESocketError& e) {
        return e.Message();
    }
    return {};
}

QByteArray Wire(const PackRec& rec)
{
    const PackBytes bytes = EncodePackRec(rec);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

PackRec Move(int x, int y)
{
    PackRec rec;
    rec.mode = ModeMove;
    rec.X = x;
    rec.Y = y;
    return rec;
}

// A move to -100/100 before any button or colour.
PackRec FirstMove()
{
    return Move(-100, 100);
}

// A pick of 255/128/0 after button B and a move to 25/-40.
PackRec ColourAfterButtonAndMove()
{
    PackRec rec = Move(25, -40);
    rec.mode = ModeColour;
    rec.data = 2;
    rec.r = 255;
    rec.g = 128;
    rec.b = 0;
    return rec;
}

} // namespace

class tst_TRCSocket : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void encodesRecords_data();
    void encodesRecords();
    void sendsRecordsBackToBack();
    void refusesNonNumericAddress_data();
    void refusesNonNumericAddress();
    void reportsRefusedConnect();
    void reconnectsAfterBrokenConnection_data();
    void reconnectsAfterBrokenConnection();
    void connectTimesOut();
    void sendTimesOutWhenReceiverStopsReading();
    void failedSendTriesANewConnectionOnce_data();
    void failedSendTriesANewConnectionOnce();
};

void tst_TRCSocket::initTestCase()
{
    // A send on a reset connection must fail, not raise SIGPIPE: with the default action the
    // signal would end this test process.
    std::signal(SIGPIPE, SIG_DFL);
}

void tst_TRCSocket::encodesRecords_data()
{
    QTest::addColumn<PackRec>("rec");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("move -100/100, nothing else set yet")
        << FirstMove() << QByteArray("01 00 00 00 9c ff ff ff 64 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    QTest::newRow("colour 255/128/0 after button B and move 25/-40")
        << ColourAfterButtonAndMove()
        << QByteArray("03 00 00 00 19 00 00 00 d8 ff ff ff 02 00 00 00 ff 00 00 00 80 00 00 00 00 00 00 00 00");
}

void tst_TRCSocket::encodesRecords()
{
    QFETCH(PackRec, rec);
    QFETCH(QByteArray, hex);
    const QByteArray bytes = Wire(rec);
    QCOMPARE(bytes.toHex(' '), hex);
    QCOMPARE(bytes.size(), qsizetype(PackRecSize));
    QCOMPARE(bytes.back(), '\0');
    QVERIFY(DecodePackRec(reinterpret_cast<const std::uint8_t*>(bytes.constData())) == rec);
}

void tst_TRCSocket::sendsRecordsBackToBack()
{
    RecordReceiver receiver;
    TRCSocket link;
    QCOMPARE(link.port, std::uint16_t(9001));
    QVERIFY(!link.Connected);
    QVERIFY(!link.FClientSocket.IsOpen());
    PointAt(link, receiver.Port());

    std::vector<PackRec> records{FirstMove(), ColourAfterButtonAndMove()};
    for (int i = 0; i < 40; ++i)
        records.push_back(Move(i - 20, 20 - i));
    QByteArray expected;
    for (const PackRec& rec : records) {
        QCOMPARE(SendError(link, rec), QString());
        QVERIFY(link.Connected);
        expected += Wire(rec);
    }
    QVERIFY2(receiver.WaitForRecords(records.size()), "every record arrived");
    QCOMPARE(receiver.Bytes().toHex(' '), expected.toHex(' '));
    QCOMPARE(receiver.Connections(), 1);

    const std::optional<int> noDelay = NativeSocket::GetOption(link.FClientSocket.Handle(), NativeSocket::Option::NoDelay);
    QVERIFY(noDelay);
    QVERIFY2(*noDelay != 0, "Nagle is off on the link's socket");
}

void tst_TRCSocket::refusesNonNumericAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("host name") << QStringLiteral("localhost");
    QTest::newRow("trailing blank") << QStringLiteral("127.0.0.1 ");
    QTest::newRow("leading blank") << QStringLiteral(" 127.0.0.1");
    QTest::newRow("empty") << QString();
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1");
}

void tst_TRCSocket::refusesNonNumericAddress()
{
    QFETCH(QString, address);
    RecordReceiver receiver;
    TRCSocket link;
    PointAt(link, receiver.Port());
    link.ip = address;
    QCOMPARE(SendError(link, FirstMove()), QStringLiteral("No address specified"));
    QVERIFY(!link.Connected);

    // The corrected address takes effect at the next send; nothing of the failed one was written.
    link.ip = Loopback;
    QCOMPARE(SendError(link, ColourAfterButtonAndMove()), QString());
    QVERIFY2(receiver.WaitForRecords(1), "the record after the correction arrived");
    QCOMPARE(receiver.Bytes().toHex(' '), Wire(ColourAfterButtonAndMove()).toHex(' '));
    QCOMPARE(receiver.Connections(), 1);
}

void tst_TRCSocket::reportsRefusedConnect()
{
    const LoopbackPort closed;
    QVERIFY(closed.Port() != 0);
    TRCSocket link;
    PointAt(link, closed.Port());
    QCOMPARE(SendError(link, FirstMove()),
             QStringLiteral("Network socket error: Connection refused (111), on API 'connect'"));
    QVERIFY(!link.Connected);

    RecordReceiver receiver;
    link.port = receiver.Port();
    QCOMPARE(SendError(link, FirstMove()), QString());
    QVERIFY2(receiver.WaitForRecords(1), "the record after the refused attempt arrived");
}

void tst_TRCSocket::reconnectsAfterBrokenConnection_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed by the car") << false;
    QTest::newRow("reset by the car") << true;
}

void tst_TRCSocket::reconnectsAfterBrokenConnection()
{
    QFETCH(bool, reset);
    RecordReceiver receiver;
    TRCSocket link;
    PointAt(link, receiver.Port());
    QCOMPARE(SendError(link, Move(1, 1)), QString());
    QVERIFY2(receiver.WaitForRecords(1), "the first record arrived");

    // The car restarts: its end of the connection is gone before the next record. A record
    // written into the old connection would be taken by the system and lost.
    receiver.CloseConnection(reset);
    QVERIFY2(WaitUntil([&] { return link.FClientSocket.PeerClosed(); }), "the connection's end reached the link");
    const PackRec marker = Move(-7, 77);
    QCOMPARE(SendError(link, marker), QString());
    QVERIFY(link.Connected);
    QVERIFY2(receiver.WaitForConnections(2), "the link connected anew");
    QVERIFY2(receiver.WaitForRecords(2), "the record after the restart arrived");
    QCOMPARE(receiver.Bytes().toHex(' '), (Wire(Move(1, 1)) + Wire(marker)).toHex(' '));
}

void tst_TRCSocket::connectTimesOut()
{
    const SilentPort silent;
    if (!silent.Silent())
        QSKIP("this system completes connections beyond a full listen queue");

    TRCSocket link;
    PointAt(link, silent.Port());
    QCOMPARE(SendError(link, FirstMove()), QStringLiteral("Timeout on API 'connect'"));
    QVERIFY(!link.Connected);
    QVERIFY(!link.FClientSocket.IsOpen());

    RecordReceiver receiver;
    link.port = receiver.Port();
    QCOMPARE(SendError(link, FirstMove()), QString());
    QVERIFY2(receiver.WaitForRecords(1), "the record after the timed-out attempt arrived");
}

void tst_TRCSocket::sendTimesOutWhenReceiverStopsReading()
{
    // The receiver accepts and never reads. Its small window and the link's bounded send buffer
    // fill after a thousand or so records; then a send waits until the time-out.
    constexpr int SmallReceiveBuffer = 4096;
    constexpr int MaxRecords = 5000;
    LoopbackPort sink(SmallReceiveBuffer);
    QVERIFY(sink.Listen(4));
    TRCSocket link;
    PointAt(link, sink.Port());
    const PackRec rec = Move(50, 50);
    QCOMPARE(SendError(link, rec), QString());
    const SocketHandle stalled = sink.Accept(5s);
    QVERIFY2(stalled.IsOpen(), "the receiver accepted the link's connection");

    QString error;
    qsizetype taken = 1;
    for (; taken < MaxRecords; ++taken) {
        error = SendError(link, rec);
        if (!error.isEmpty())
            break;
    }
    QCOMPARE(error, QStringLiteral("Timeout on API 'send'"));
    QVERIFY(!link.Connected);

    // Every send that returned normally was taken whole: the dropped connection carries those
    // records and at most a part of the timed-out one.
    QByteArray stalledBytes;
    QVERIFY2(ReadToEnd(stalled, stalledBytes, 5s), "the link closed the stalled connection");
    QVERIFY2(stalledBytes.size() >= taken * qsizetype(PackRecSize) &&
                 stalledBytes.size() < (taken + 1) * qsizetype(PackRecSize),
             qPrintable(QStringLiteral("%1 bytes for %2 records").arg(stalledBytes.size()).arg(taken)));

    // The next send connects anew, and the new connection starts with a whole record although
    // the time-out may have torn the last one on the old connection.
    const PackRec marker = Move(-3, 33);
    QCOMPARE(SendError(link, marker), QString());
    QVERIFY(link.Connected);
    const SocketHandle fresh = sink.Accept(5s);
    QVERIFY2(fresh.IsOpen(), "the receiver accepted the new connection");
    QCOMPARE(ReadExactly(fresh, PackRecSize, 5s).toHex(' '), Wire(marker).toHex(' '));
}

void tst_TRCSocket::failedSendTriesANewConnectionOnce_data()
{
    QTest::addColumn<bool>("carTakesNewConnection");
    QTest::addColumn<QString>("error");
    QTest::newRow("the car takes a new connection") << true << QString();
    QTest::newRow("the car refuses a new connection")
        << false << QStringLiteral("Network socket error: Connection refused (111), on API 'connect'");
}

void tst_TRCSocket::failedSendTriesANewConnectionOnce()
{
    QFETCH(bool, carTakesNewConnection);
    QFETCH(QString, error);
    const LoopbackPort refusing;
    LoopbackPort car;
    QVERIFY(car.Listen(4));
    TRCSocket link;
    PointAt(link, car.Port());
    QCOMPARE(SendError(link, Move(1, 1)), QString());
    const SocketHandle first = car.Accept(5s);
    QVERIFY2(first.IsOpen(), "the car accepted the link's connection");
    QCOMPARE(ReadExactly(first, PackRecSize, 5s).toHex(' '), Wire(Move(1, 1)).toHex(' '));

    // The link's end no longer takes a send, while the car keeps its own end open: only the
    // send finds the connection dead.
    QVERIFY(NativeSocket::ShutdownSend(link.FClientSocket.Handle()));
    QVERIFY(!link.FClientSocket.PeerClosed());
    if (!carTakesNewConnection)
        link.port = refusing.Port();
    const PackRec marker = Move(-5, 55);
    QCOMPARE(SendError(link, marker), error);
    QCOMPARE(link.Connected, carTakesNewConnection);
    PackRec expected = marker;
    if (!carTakesNewConnection) {
        // That record is lost; the next send connects again.
        link.port = car.Port();
        expected = Move(2, 2);
        QCOMPARE(SendError(link, expected), QString());
    }
    const SocketHandle second = car.Accept(5s);
    QVERIFY2(second.IsOpen(), "the car accepted a new connection");
    QCOMPARE(ReadExactly(second, PackRecSize, 5s).toHex(' '), Wire(expected).toHex(' '));
}

QTEST_GUILESS_MAIN(tst_TRCSocket)
#include "tst_trcsocket.moc"

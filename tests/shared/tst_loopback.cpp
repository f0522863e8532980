// The loopback kit itself: a server stops at once whatever its connection is waiting for, so a
// test never sits out a script's time-out; the record receiver's close and reset reach the peer.
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Far below the 60 s the scripts would wait, far above a prompt stop.
constexpr qint64 StopBoundMs = 5000;

} // namespace

class tst_Loopback : public QObject {
    Q_OBJECT
private slots:
    void serverStopsPromptly_data();
    void serverStopsPromptly();
    void receiverClosesOrResets_data();
    void receiverClosesOrResets();
};

void tst_Loopback::serverStopsPromptly_data()
{
    QTest::addColumn<QString>("waiting");
    QTest::newRow("for a connection") << "accept";
    QTest::newRow("in a pause") << "pause";
    QTest::newRow("for a request head") << "head";
    QTest::newRow("for the peer to close") << "close";
    QTest::newRow("to send into a full window") << "send";
    QTest::newRow("record receiver reading") << "receiver";
}

void tst_Loopback::serverStopsPromptly()
{
    QFETCH(QString, waiting);
    std::atomic<bool> inScript{false};
    std::unique_ptr<RecordReceiver> receiver;
    std::unique_ptr<StreamServer> server;
    if (waiting == "receiver") {
        receiver = std::make_unique<RecordReceiver>();
    } else {
        server = std::make_unique<StreamServer>([&](ServerConnection& c) {
            inScript = true;
            if (waiting == "pause")
                c.Wait(60s);
            else if (waiting == "head")
                c.ReadHead(60s);
            else if (waiting == "close")
                c.WaitForPeerClose(60s);
            else if (waiting == "send")
                c.Send(QByteArray(64 << 20, 'x'));
        });
    }
    std::unique_ptr<LoopbackClient> client;
    if (waiting != "accept") {
        client = std::make_unique<LoopbackClient>(receiver ? receiver->Port() : server->Port());
        QVERIFY(client->IsOpen());
        if (server)
            QTRY_VERIFY(inScript.load());
        else
            QTRY_COMPARE(receiver->Connections(), 1);
    }
    QElapsedTimer clock;
    clock.start();
    server.reset();
    receiver.reset();
    QVERIFY2(clock.elapsed() < StopBoundMs, qPrintable(QStringLiteral("the stop took %1 ms").arg(clock.elapsed())));
}

void tst_Loopback::receiverClosesOrResets_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("close") << false;
    QTest::newRow("reset") << true;
}

void tst_Loopback::receiverClosesOrResets()
{
    QFETCH(bool, reset);
    RecordReceiver receiver;
    LoopbackClient client(receiver.Port());
    QVERIFY(client.IsOpen());
    const QByteArray record(int(PackRecSize), '\1');
    QVERIFY(client.Send(record));
    QVERIFY(receiver.WaitForRecords(1));
    receiver.CloseConnection(reset);
    // A reset fails the client's read; an orderly close ends it.
    QVERIFY2(WaitReady(client.Socket(), Direction::Input, 5s), "the receiver's end reached the client");
    char byte;
    const long n = NativeSocket::Receive(client.Socket(), &byte, 1);
    QCOMPARE(n, reset ? -1L : 0L);
    if (reset)
        QVERIFY2(NativeSocket::IsConnectionReset(NativeSocket::LastError()), "the read failed with a reset");

    // The next connection is taken as well.
    LoopbackClient next(receiver.Port());
    QVERIFY(next.Send(record));
    QVERIFY(receiver.WaitForRecords(2));
    QCOMPARE(receiver.Connections(), 2);
}

QTEST_GUILESS_MAIN(tst_Loopback)
#include "tst_loopback.moc"

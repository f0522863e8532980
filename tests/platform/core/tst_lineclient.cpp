// The line-reading client against a loopback server: line ends, limits, time-outs, closes,
// exact reads, the connection poll, chunked bodies, ASCII writes, and a stop from another thread.
#include "platform/core/LineClient.h"
#include "platform/core/NativeSocket.h"
#include "platform/core/SystemError.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <thread>

namespace {

// The message of the exception that the call throws; empty when it throws none.
template <class Call>
QString FailureOf(Call call)
{
    try {
        call();
    } catch (const Exception& error) {
        return error.Message();
    }
    return QString();
}

// Where a connect goes.
enum Target { ToPortZero, ToRefusingPort, ToSilentPort };

// A server that sends the given bytes on its one connection, then either closes or stays.
StreamServer::Script Sends(QByteArray bytes, bool thenClose, int piece = 0)
{
    return [bytes, thenClose, piece](ServerConnection& c) {
        c.Send(bytes, piece);
        if (!thenClose)
            c.Wait(20s);
    };
}

// A server that sends "par", then "tial\n" once sendRest holds (within 10 s), and stays.
StreamServer::Script PartialLine(const std::function<bool()>& sendRest)
{
    return [sendRest](ServerConnection& c) {
        c.Send("par");
        c.WaitFor(sendRest, 10s);
        c.Send("tial\n");
        c.Wait(10s);
    };
}

} // namespace

class tst_LineClient : public QObject {
    Q_OBJECT
private slots:
    void readLines_data();
    void readLines();
    void lineLimit_data();
    void lineLimit();
    void silenceGivesEmptyLineAndKeepsPartial();
    void readStream();
    void connectedWhileInputBuffered();
    void connectFailures_data();
    void connectFailures();
    void connectByName();
    void connectedHandlerFailureCloses();
    void chunked_data();
    void chunked();
    void badChunkFramingFails();
    void writeLnSendsAscii();
    void abortWakesBlockingRead();
    void abortedClientFailsAtOnce();
    void wakeDuringWait_data();
    void wakeDuringWait();
    void wakeFailureLeavesInputBuffered();
    void takeAvailableWithoutWaiting();
    void readScanned_data();
    void readScanned();
};

void tst_LineClient::readLines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF") << QByteArray("one\r\ntwo\r\n\r\n") << QStringList{"one", "two", ""};
    QTest::newRow("LF alone") << QByteArray("one\ntwo\n\n") << QStringList{"one", "two", ""};
    QTest::newRow("one CR removed, inner CR kept") << QByteArray("a\rb\r\r\n") << QStringList{"a\rb\r"};
    QTest::newRow("bytes above 0x7F read as U+FFFD")
        << QByteArray("caf\xc3\xa9\n") << QStringList{QStringLiteral("caf\uFFFD\uFFFD")};
    QTest::newRow("NUL byte kept") << QByteArray("a\0b\n", 4) << QStringList{QString(QStringLiteral("a")) + QChar(0) + u'b'};
}

void tst_LineClient::readLines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, lines);
    // The stream ends with a partial line: that one can never be read.
    StreamServer server(Sends(sent + "tail", true));
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    for (const QString& line : lines) {
        QCOMPARE(client.ReadLn(), line);
        QVERIFY2(!client.ReadTimedOut(), "a line that came counts as read, not as silence");
    }
    QCOMPARE(FailureOf([&] { client.ReadLn(); }), QStringLiteral("Connection closed"));
    QVERIFY2(!client.Connected(), "the partial line was dropped with the close");
}

void tst_LineClient::lineLimit_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("fits");
    QTest::newRow("at the limit") << int(LineClient::MaxLineLength) << true;
    QTest::newRow("one past the limit") << int(LineClient::MaxLineLength) + 1 << false;
}

void tst_LineClient::lineLimit()
{
    QFETCH(int, length);
    QFETCH(bool, fits);
    StreamServer server(Sends(QByteArray(length, 'x') + "\nnext\n", false));
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    if (fits) {
        QCOMPARE(client.ReadLn().size(), length);
        QCOMPARE(client.ReadLn(), QStringLiteral("next"));
    } else {
        QCOMPARE(FailureOf([&] { client.ReadLn(); }), QStringLiteral("Line longer than 16384 bytes"));
    }
}

void tst_LineClient::silenceGivesEmptyLineAndKeepsPartial()
{
    std::atomic<bool> sendRest{false};
    StreamServer server(PartialLine([&] { return sendRest.load(); }));
    LineClient client;
    client.ReadTimeout = 200ms;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    QCOMPARE(client.ReadLn(), QString());
    QVERIFY(client.ReadTimedOut());
    QVERIFY(client.Connected());
    sendRest = true;
    client.ReadTimeout = 5s;
    QCOMPARE(client.ReadLn(), QStringLiteral("partial"));
    QVERIFY(!client.ReadTimedOut());
}

void tst_LineClient::readStream()
{
    QByteArray image(100000, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    StreamServer server(Sends("len\r\n" + image + "rest\n" + "short", true, 3000));
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    QCOMPARE(client.ReadLn(), QStringLiteral("len"));
    QByteArray got("stale");
    client.ReadStream(got, image.size());
    QCOMPARE(got, image);
    QCOMPARE(client.ReadLn(), QStringLiteral("rest"));
    // Only 5 bytes remain before the close.
    QByteArray more;
    QCOMPARE(FailureOf([&] { client.ReadStream(more, 10); }), QStringLiteral("Connection closed"));
}

void tst_LineClient::connectedWhileInputBuffered()
{
    StreamServer server(Sends("x\n", true));
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY2(WaitUntil([&] { return server.Connections() == 1; }), "server accepted");
    // The peer has sent its line and closed; the line is still there to read.
    QVERIFY(client.Connected());
    QCOMPARE(client.ReadLn(), QStringLiteral("x"));
    QVERIFY2(WaitUntil([&] { return !client.Connected(); }, 3s), "the close was noticed by the poll");
}

void tst_LineClient::connectFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("target"); // a Target
    QTest::addColumn<QString>("message"); // %1: the system's words and code
    QTest::addColumn<int>("kind");         // the ConnectFailure::Kind; -1 for the client's own failures
    QTest::newRow("empty host") << QString() << int(ToRefusingPort) << "No host given" << -1;
    QTest::newRow("port 0") << QStringLiteral("127.0.0.1") << int(ToPortZero) << "No port given" << -1;
    // The system's own reason, so that whoever reads it knows why; the kind, so that nobody
    // above the socket layer needs the system's codes to tell a refusal.
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << int(ToRefusingPort) << "Cannot connect to 127.0.0.1: %1"
                             << int(ConnectFailure::Kind::Refused);
    QTest::newRow("no answer within the time") << QStringLiteral("127.0.0.1") << int(ToSilentPort)
                                               << "Cannot connect to 127.0.0.1: no answer within 0.3 s"
                                               << int(ConnectFailure::Kind::TimedOut);
}

void tst_LineClient::connectFailures()
{
    QFETCH(QString, host);
    QFETCH(int, target);
    QFETCH(QString, message);
    QFETCH(int, kind);
    const LoopbackPort refusing; // bound, never listening
    const SilentPort silent;
    if (target == ToSilentPort && !silent.Silent())
        QSKIP("this system completes connections beyond a full listen queue");
    const std::uint16_t ports[] = {0, refusing.Port(), silent.Port()};
    LineClient client;
    client.ConnectTimeout = 300ms;
    try {
        client.Connect(host, ports[target]);
        QFAIL("the connect did not fail");
    } catch (const ELineClientError& error) {
        const std::optional<ConnectFailure>& failure = error.Failure();
        QCOMPARE(failure.has_value(), kind >= 0);
        if (!failure) {
            QCOMPARE(error.Message(), message);
        } else if (failure->Code != 0) {
            QCOMPARE(int(failure->What), kind);
            QCOMPARE(failure->Text, SystemErrorText(failure->Code));
            QCOMPARE(error.Message(), message.arg(NativeSocket::ErrorText(failure->Code)));
        } else {
            // A time-out of the client's own: no system code, its own words.
            QCOMPARE(int(failure->What), kind);
            QCOMPARE(error.Message(), message);
            QVERIFY(error.Message().endsWith(failure->Text));
        }
    }
    QVERIFY(!client.Connected());
}

void tst_LineClient::connectByName()
{
    StreamServer server(Sends("hello\n", false));
    LineClient client;
    bool connected = false;
    client.OnConnected = [&] { connected = true; };
    client.Connect(QStringLiteral("localhost"), server.Port());
    QVERIFY(connected);
    QCOMPARE(client.ReadLn(), QStringLiteral("hello"));
    QVERIFY_THROWS_EXCEPTION(ELineClientError, client.Connect(QStringLiteral("127.0.0.1"), server.Port()));
}

void tst_LineClient::connectedHandlerFailureCloses()
{
    StreamServer server([](ServerConnection& c) { c.WaitForPeerClose(10s); });
    LineClient client;
    client.OnConnected = [] { throw Exception(QStringLiteral("handler failed")); };
    QCOMPARE(FailureOf([&] { client.Connect(QStringLiteral("127.0.0.1"), server.Port()); }),
             QStringLiteral("handler failed"));
    QVERIFY(!client.Connected());
}

void tst_LineClient::chunked_data()
{
    QTest::addColumn<std::vector<int>>("cuts");
    QTest::addColumn<int>("piece");
    QTest::addColumn<QByteArray>("extra");
    QTest::newRow("one chunk") << std::vector<int>{} << 0 << QByteArray();
    QTest::newRow("cut inside lines and inside the data")
        << std::vector<int>{2, 9, 10, 13, 40, 41} << 0 << QByteArray();
    QTest::newRow("one-byte chunks in small sends") << [] {
        std::vector<int> all;
        for (int i = 1; i < 60; ++i)
            all.push_back(i);
        return all;
    }() << 3 << QByteArray();
    QTest::newRow("chunk extensions and a trailer") << std::vector<int>{5, 20} << 0 << QByteArray("ext");
}

void tst_LineClient::chunked()
{
    QFETCH(std::vector<int>, cuts);
    QFETCH(int, piece);
    QFETCH(QByteArray, extra);
    static const char raw[] = "\r\n\x01\x02\nX-Not: a header\r\n\r\n";
    const QByteArray data(raw, sizeof raw - 1);
    const QByteArray body = "first line\r\nsecond\n" + data + "last\r\n";
    QByteArray encoded = Chunked(body, cuts);
    if (!extra.isEmpty()) {
        encoded.insert(encoded.indexOf("\r\n"), ";name=\"v\"");
        encoded.replace("\r\n0\r\n\r\n", "\r\n0;" + extra + "\r\nX-Trailer: 1\r\n\r\n");
    }
    StreamServer server(Sends("HTTP/1.1 200 OK\r\n\r\n" + encoded + "after\n", false, piece));
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    QCOMPARE(client.ReadLn(), QStringLiteral("HTTP/1.1 200 OK"));
    QCOMPARE(client.ReadLn(), QString());
    client.SetChunked(true);
    QCOMPARE(client.ReadLn(), QStringLiteral("first line"));
    QCOMPARE(client.ReadLn(), QStringLiteral("second"));
    QByteArray got;
    client.ReadStream(got, data.size());
    QCOMPARE(got, data);
    QCOMPARE(client.ReadLn(), QStringLiteral("last"));
    // After the last chunk the input is plain again.
    QCOMPARE(client.ReadLn(), QStringLiteral("after"));
    QVERIFY(!client.Chunked());
}

void tst_LineClient::badChunkFramingFails()
{
    StreamServer server(Sends("5\r\nhello\r\nzz\r\nmore\n", false));
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    client.SetChunked(true);
    QByteArray got;
    client.ReadStream(got, 5);
    QCOMPARE(got, QByteArray("hello"));
    QCOMPARE(FailureOf([&] { client.ReadLn(); }), QStringLiteral("Connection closed"));
    QVERIFY2(!client.Connected(), "bad framing closed the connection");
}

void tst_LineClient::writeLnSendsAscii()
{
    QByteArray received;
    StreamServer server([&](ServerConnection& c) { received = c.ReadHead(); });
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    client.WriteLn(QStringLiteral("GET /caf\u00e9\u20ac HTTP/1.1"));
    client.WriteLn();
    QVERIFY2(WaitUntil([&] { return server.Requests().size() == 1; }), "server read the request");
    QCOMPARE(server.Requests().first(), QByteArray("GET /caf?? HTTP/1.1\r\n\r\n"));
}

void tst_LineClient::abortWakesBlockingRead()
{
    StreamServer server([](ServerConnection& c) { c.Wait(20s); });
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        client.Abort();
    });
    // Silence would give empty text after the read time-out; a stop fails the read instead, and
    // at once: a read that ended only with its 5 s time-out would still throw.
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(ELineClientAborted, client.ReadLn());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QStringLiteral("the read ended after %1 ms").arg(clock.elapsed())));
    stopper.join();
}

void tst_LineClient::readScanned_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("thenClose");
    QTest::addColumn<int>("piece");
    QTest::addColumn<QByteArray>("taken");   // what the read takes; the rest follows as a line
    QTest::addColumn<QString>("failure");    // the message when the read fails
    // The scan takes everything up to and including the first '#', takes nothing at a '!', and
    // needs more otherwise.
    QTest::newRow("end in the first read") << QByteArray("abc#rest\n") << false << 0 << QByteArray("abc#") << "";
    QTest::newRow("end after many small reads") << QByteArray(300, 'x') + "#rest\n" << false << 7
                                                << QByteArray(300, 'x') + "#" << "";
    QTest::newRow("takes nothing") << QByteArray("!rest\n") << false << 0 << QByteArray() << "";
    QTest::newRow("no end within the bound") << QByteArray(2000, 'x') << false << 0 << QByteArray()
                                             << "No end within 1000 bytes";
    QTest::newRow("closed before the end") << QByteArray("abc") << true << 0 << QByteArray() << "Connection closed";
    QTest::newRow("silent before the end") << QByteArray("abc") << false << 0 << QByteArray() << "Read timed out";
}

void tst_LineClient::readScanned()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, thenClose);
    QFETCH(int, piece);
    QFETCH(QByteArray, taken);
    QFETCH(QString, failure);
    StreamServer server(Sends(sent, thenClose, piece));
    LineClient client;
    client.ReadTimeout = 300ms;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    const auto scan = [](QByteArrayView unread) -> qsizetype {
        if (unread.startsWith('!'))
            return 0;
        const qsizetype end = unread.indexOf('#');
        return end < 0 ? LineClient::NeedMore : end + 1;
    };
    QByteArray got("stale");
    if (!failure.isEmpty()) {
        QCOMPARE(FailureOf([&] { client.ReadScanned(got, scan, 1000); }), failure);
        if (failure == QLatin1String("Read timed out"))
            QVERIFY_THROWS_EXCEPTION(ELineClientTimeout, client.ReadScanned(got, scan, 1000));
        return;
    }
    client.ReadScanned(got, scan, 1000);
    QCOMPARE(got, taken);
    QCOMPARE(client.ReadLn(), taken.isEmpty() ? QStringLiteral("!rest") : QStringLiteral("rest"));
}

void tst_LineClient::abortedClientFailsAtOnce()
{
    StreamServer server([](ServerConnection& c) { c.Wait(20s); });
    LineClient client;
    client.Abort();
    QVERIFY(!client.Pause(10s));
    QVERIFY_THROWS_EXCEPTION(ELineClientAborted, client.Connect(QStringLiteral("127.0.0.1"), server.Port()));
}

void tst_LineClient::wakeDuringWait_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("wakes"); // how often the hook runs, setting the wake anew each time but the last
    QTest::newRow("a silent line read") << "line" << 1;
    QTest::newRow("a silent line read, woken three times") << "line" << 3;
    QTest::newRow("an image read that trickles") << "stream" << 1;
    QTest::newRow("a pause") << "pause" << 2;
}

// The hook runs on the waiting thread when its moment has come, whether the wait is silent or
// data keeps arriving, and the operation goes on to its own end: the server sends the rest of
// the line or image only once the hook has run as often as wanted, so an operation that did not
// wake would wait in vain and fail.
void tst_LineClient::wakeDuringWait()
{
    QFETCH(QString, operation);
    QFETCH(int, wakes);
    std::atomic<int> woken{0};
    const QByteArray image(1000, 'i');
    const bool trickles = operation == QLatin1String("stream");
    StreamServer server(trickles ? StreamServer::Script([&](ServerConnection& c) {
        for (int i = 0; i < 500 && woken < wakes; ++i)
            if (!c.Send(image.left(1)) || !c.Wait(10ms))
                return;
        c.Send(image);
        c.Wait(10s);
    })
                                 : PartialLine([&] { return woken >= wakes; }));
    LineClient client;
    client.ReadTimeout = 4s;
    const std::thread::id reader = std::this_thread::get_id();
    bool onReader = true;
    client.OnWake = [&] {
        onReader = onReader && std::this_thread::get_id() == reader;
        if (++woken < wakes)
            client.WakeAt = std::chrono::steady_clock::now() + 50ms;
    };
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    client.WakeAt = std::chrono::steady_clock::now() + 100ms;
    if (operation == QLatin1String("line")) {
        QCOMPARE(client.ReadLn(), QStringLiteral("partial"));
    } else if (trickles) {
        QByteArray got;
        client.ReadStream(got, image.size());
        QCOMPARE(got, image.left(got.size()));
    } else {
        QVERIFY(client.Pause(1s));
    }
    QCOMPARE(woken.load(), wakes);
    QVERIFY(onReader);
    QCOMPARE(client.WakeAt, std::chrono::steady_clock::time_point::max());
}

// A hook that fails leaves the read with its failure; what was received stays for the next read.
void tst_LineClient::wakeFailureLeavesInputBuffered()
{
    std::atomic<bool> woken{false};
    StreamServer server(PartialLine([&] { return woken.load(); }));
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    client.OnWake = [&] {
        woken = true;
        throw Exception(QStringLiteral("woken"));
    };
    client.WakeAt = std::chrono::steady_clock::now() + 100ms;
    QCOMPARE(FailureOf([&] { client.ReadLn(); }), QStringLiteral("woken"));
    QCOMPARE(client.ReadLn(), QStringLiteral("partial"));
}

void tst_LineClient::takeAvailableWithoutWaiting()
{
    QByteArray sent(200000, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 13);
    StreamServer server(Sends(sent, false));
    LineClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port());
    // At least as much as asked for, if it has come, and not much more.
    constexpr qsizetype Most = 64 * 1024;
    QVERIFY2(WaitUntil([&] { return client.TakeAvailable(Most) >= 0 && client.Buffered().size() >= Most; }),
             "the first bytes came");
    QVERIFY(client.Buffered().size() < sent.size());
    QVERIFY(sent.startsWith(client.Buffered()));
    QVERIFY2(WaitUntil([&] { return client.TakeAvailable(1024 * 1024) >= 0 && client.Buffered().size() == sent.size(); }),
             "all bytes came");
    QCOMPARE(client.Buffered(), QByteArrayView(sent));
    // The reads take from what is buffered.
    QByteArray got;
    client.ReadStream(got, sent.size());
    QCOMPARE(got, sent);
    QVERIFY(client.Buffered().isEmpty());
}

QTEST_GUILESS_MAIN(tst_LineClient)
#include "tst_lineclient.moc"

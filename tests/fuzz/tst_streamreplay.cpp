// The worker run inline over connections replayed from memory (the seam of the stream fuzz
// target): it must cut the same images as from a socket, whatever the slicing of the bytes,
// follow a 401 with a second connection, and stop by itself once the input is used up.
#include "camera/MJPEGDecoderThread.h"
#include "tests/shared/ReportLog.h"
#include "tests/shared/StreamServer.h"

#include <QTest>

namespace {

// Logged once per connection, so counting it tells how many connections the worker used.
const QString Connecting = QStringLiteral("message:Connected, sending request");

// A head without a body: the blank line ends the reply, and the worker has to come back on a
// second connection.
const QByteArray Challenge("HTTP/1.1 401 Unauthorized\r\n"
                           "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\"\r\n\r\n");

// An image that holds all 256 byte values, NUL, CR and LF among them, then text that looks like
// the end of a part's head with a length of 9. A reader that searched the image for blank lines or
// headers would cut it short.
QByteArray BinaryImage()
{
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data.append(char(i));
    return data + "\r\n\r\ncontent-length: 9\r\n\r\n";
}

} // namespace

class tst_StreamReplay : public QObject {
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
};

void tst_StreamReplay::replay_data()
{
    QTest::addColumn<QList<QByteArray>>("connections");
    QTest::addColumn<int>("slice");
    QTest::addColumn<QList<QByteArray>>("frames");

    const QByteArray a = BinaryImage();
    const QByteArray b("second image");
    const QByteArray body = Part(a) + Part(b);
    // Cuts at 1 to size - 1 leave no two bytes of the body in one chunk: a body of 4 bytes is cut
    // at 1, 2 and 3.
    std::vector<int> every;
    for (int i = 1; i < body.size(); ++i)
        every.push_back(i);

    QTest::newRow("two images, socket-sized reads") << QList<QByteArray>{StreamHead() + body} << 65536
                                                    << QList<QByteArray>{a, b};
    QTest::newRow("two images, one byte per read") << QList<QByteArray>{StreamHead() + body} << 1
                                                   << QList<QByteArray>{a, b};
    // A one-byte chunk takes six bytes with its size line and line ends, so no read of three holds
    // a whole one.
    QTest::newRow("chunked, one byte per chunk, three per read")
        << QList<QByteArray>{StreamHead(true) + Chunked(body, every)} << 3 << QList<QByteArray>{a, b};
    QTest::newRow("401, then the stream") << QList<QByteArray>{Challenge, StreamHead() + Part(b)} << 65536
                                          << QList<QByteArray>{b};
    // The second refusal must end the run with no image.
    QTest::newRow("401 twice") << QList<QByteArray>{Challenge, Challenge} << 65536 << QList<QByteArray>{};
    QTest::newRow("no input at all") << QList<QByteArray>{} << 65536 << QList<QByteArray>{};
}

void tst_StreamReplay::replay()
{
    QFETCH(QList<QByteArray>, connections);
    QFETCH(int, slice);
    QFETCH(QList<QByteArray>, frames);

    ReportLog log;
    const auto worker = std::make_shared<TMJPEGDecoderThread>(log.FrameProc(), log.StateProc(), log.MessageProc());
    worker->Connect(QStringLiteral("http://127.0.0.1:7777/"), QStringLiteral("operator"), QStringLiteral("pw"));
    // Runs on this thread, so the log is complete when it returns and the checks need no waiting.
    worker->RunReplay(connections, slice);

    QCOMPARE(log.Frames, frames);
    QCOMPARE(log.Count(Connecting), connections.size());
    QVERIFY(!worker->Active());
    QVERIFY(!worker->Connected());
    // It ended as a stopped worker does.
    QVERIFY2(log.Events.size() >= 2, qPrintable(log.Events.join(QStringLiteral(" | "))));
    // The order counts: the empty frame comes before the state.
    QCOMPARE(log.Events.mid(log.Events.size() - 2), QStringList({QStringLiteral("frame:0"), QStringLiteral("state:0")}));
}

QTEST_GUILESS_MAIN(tst_StreamReplay)

#include "tst_streamreplay.moc"

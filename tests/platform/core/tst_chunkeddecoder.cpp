// The chunked-body decoder on bytes alone: every body is decoded whole, cut in two at every
// byte, and fed one byte at a time, which must all give the same body and take the same bytes.
#include "platform/core/ChunkedDecoder.h"

#include <QTest>

namespace {

struct Decoded {
    QByteArray Body;
    qsizetype Taken = 0;
    bool Finished = false;
    bool Failed = false;
};

// Feeds input in pieces that end at the given offsets (and at the end of the input).
Decoded DecodeInPieces(const QByteArray& input, const QList<qsizetype>& cuts)
{
    ChunkedDecoder decoder;
    Decoded result;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends.append(input.size());
    for (const qsizetype end : ends) {
        try {
            result.Taken += decoder.Decode(QByteArrayView(input).sliced(from, end - from), result.Body);
        } catch (const EChunkFraming&) {
            result.Failed = true;
            break;
        }
        from = end;
    }
    result.Finished = decoder.Finished();
    return result;
}

// Every way of feeding the input that the tests try, named for a failure message.
QList<std::pair<QString, QList<qsizetype>>> Feedings(qsizetype size)
{
    QList<std::pair<QString, QList<qsizetype>>> feedings{{QStringLiteral("whole"), {}}};
    for (qsizetype at = 0; at <= size; ++at)
        feedings.append({QStringLiteral("cut at %1").arg(at), {at}});
    QList<qsizetype> everyByte;
    for (qsizetype at = 1; at < size; ++at)
        everyByte.append(at);
    feedings.append({QStringLiteral("one byte at a time"), everyByte});
    return feedings;
}

QByteArray Repeated(char c, qsizetype count)
{
    return QByteArray(count, c);
}

} // namespace

class tst_ChunkedDecoder : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void badFraming_data();
    void badFraming();
    void resetStartsANewBody();
};

void tst_ChunkedDecoder::decodes_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("after"); // what follows the body: not taken

    QTest::newRow("CR LF") << QByteArray("5\r\nhello\r\n0\r\n\r\n") << QByteArray("hello") << QByteArray();
    QTest::newRow("LF alone") << QByteArray("5\nhello\n0\n\n") << QByteArray("hello") << QByteArray();
    QTest::newRow("several chunks, capital and small hex digits")
        << QByteArray("A\r\n0123456789\r\na\r\nabcdefghij\r\n1\r\n!\r\n0\r\n\r\n")
        << QByteArray("0123456789abcdefghij!") << QByteArray();
    QTest::newRow("leading zeros") << QByteArray("0005\r\nhello\r\n0\r\n\r\n") << QByteArray("hello") << QByteArray();
    QTest::newRow("extensions, blanks before them")
        << QByteArray("5;name=\"v\";x\r\nhello\r\n3 ;e\r\nabc\r\n0;last=1\r\n\r\n") << QByteArray("helloabc")
        << QByteArray();
    QTest::newRow("line ends and header-like lines inside the data")
        << QByteArray("18\r\n\r\n\n\r\nX-Not: a header\r\n\r\n\r\n0\r\n\r\n") << QByteArray("\r\n\n\r\nX-Not: a header\r\n\r\n")
        << QByteArray();
    QTest::newRow("trailer lines") << QByteArray("5\r\nhello\r\n0\r\nX-Trailer: 1\r\nY: 2\n\r\n") << QByteArray("hello")
                                   << QByteArray();
    QTest::newRow("bytes after the last chunk are left")
        << QByteArray("5\r\nhello\r\n0\r\n\r\n") << QByteArray("hello")
        << QByteArray("HTTP/1.1 200 OK\r\n");
    QTest::newRow("empty body") << QByteArray("0\r\n\r\n") << QByteArray() << QByteArray("rest");
    // 1024 bytes up to the LF, the CR included.
    QTest::newRow("size line at the limit")
        << "2;" + Repeated('x', 1021) + "\r\nhi\r\n0\r\n\r\n" << QByteArray("hi") << QByteArray();
}

void tst_ChunkedDecoder::decodes()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, after);
    const QByteArray input = encoded + after;
    for (const auto& [name, cuts] : Feedings(input.size())) {
        const Decoded decoded = DecodeInPieces(input, cuts);
        QVERIFY2(!decoded.Failed, qPrintable(name));
        QVERIFY2(decoded.Finished, qPrintable(name));
        QVERIFY2(decoded.Body == body, qPrintable(name + QStringLiteral(": ") + QString::fromLatin1(decoded.Body.toHex())));
        QVERIFY2(decoded.Taken == encoded.size(), qPrintable(name + QStringLiteral(": took %1").arg(decoded.Taken)));
    }
}

void tst_ChunkedDecoder::badFraming_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("bodyBefore"); // what is decoded before the bad framing

    QTest::newRow("size not hexadecimal") << QByteArray("zz\r\nhello\r\n") << QByteArray();
    QTest::newRow("0x in front of the size") << QByteArray("0x5\r\nhello\r\n") << QByteArray();
    QTest::newRow("negative size") << QByteArray("-5\r\nhello\r\n") << QByteArray();
    QTest::newRow("empty size line") << QByteArray("\r\nhello\r\n") << QByteArray();
    QTest::newRow("blank size line") << QByteArray(" \t\r\n") << QByteArray();
    QTest::newRow("extension without a size") << QByteArray(";ext\r\n") << QByteArray();
    QTest::newRow("bad size after a good chunk") << QByteArray("5\r\nhello\r\nzz\r\n") << QByteArray("hello");
    QTest::newRow("data longer than its size") << QByteArray("5\r\nhelloX\r\n0\r\n\r\n") << QByteArray("hello");
    QTest::newRow("size line one past the limit") << "2;" + Repeated('x', 1022) + "\r\nhi\r\n" << QByteArray();
    QTest::newRow("trailer line past the limit")
        << "2\r\nhi\r\n0\r\nX: " + Repeated('x', 1100) + "\r\n\r\n" << QByteArray("hi");
    // 2^40 + 1
    QTest::newRow("chunk past the largest size") << QByteArray("10000000001\r\n") << QByteArray();
}

void tst_ChunkedDecoder::badFraming()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, bodyBefore);
    for (const auto& [name, cuts] : Feedings(encoded.size())) {
        const Decoded decoded = DecodeInPieces(encoded, cuts);
        QVERIFY2(decoded.Failed, qPrintable(name));
        QVERIFY2(decoded.Body == bodyBefore, qPrintable(name + QStringLiteral(": ") + QString::fromLatin1(decoded.Body.toHex())));
    }
}

void tst_ChunkedDecoder::resetStartsANewBody()
{
    ChunkedDecoder decoder;
    QByteArray body;
    // Stopped in the middle of a size line that is too long, then in the middle of chunk data.
    QVERIFY_THROWS_EXCEPTION(EChunkFraming, decoder.Decode(Repeated('1', 2000), body));
    decoder.Reset();
    QCOMPARE(decoder.Decode("5\r\nhel", body), qsizetype(6));
    decoder.Reset();
    body.clear();
    const QByteArray next("3\r\nabc\r\n0\r\n\r\n");
    QCOMPARE(decoder.Decode(next, body), next.size());
    QVERIFY(decoder.Finished());
    QCOMPARE(body, QByteArray("abc"));
    // An ended body takes nothing more.
    QCOMPARE(decoder.Decode("5\r\nhello\r\n", body), qsizetype(0));
    QCOMPARE(body, QByteArray("abc"));
}

QTEST_GUILESS_MAIN(tst_ChunkedDecoder)
#include "tst_chunkeddecoder.moc"

// The multipart reader without a socket: which images a stream body holds, read line by line as
// the stream worker reads it, and that the look-ahead over late images finds no image before its
// last byte is there.
#include "camera/LateFrames.h"
#include "camera/MultipartReader.h"
#include "camera/UnsizedPart.h"
#include "tests/shared/StreamServer.h"

#include <QTest>

namespace {

using Next = MultipartReader::Next;

// Binary image bytes: every byte value, and runs that look like empty lines and header lines.
QByteArray TrickyImage()
{
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data.append(char(i));
    return data + "\r\n\r\nContent-Length: 99\r\n\r\n\n\ncontent-length:7\n";
}

QByteArray Filler(int lines, int length)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(length, 'f') + "\r\n";
    return text;
}

// What a reader finds in a whole body: the images in order, and whether it met a header block
// too long to be one.
struct Reading {
    QList<QByteArray> Images;
    bool HeaderTooLong = false;
};

Reading ReadAll(const QByteArray& body)
{
    MultipartReader reader;
    Reading reading;
    qsizetype at = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        const MultipartReader::Step step = reader.ReadOn(QByteArrayView(body).sliced(at));
        at += step.Used;
        if (step.What == Next::Image && body.size() - at >= step.Length) {
            reading.Images.append(body.mid(at, step.Length));
            reader.ImageDelivered();
            at += step.Length;
        } else if (step.What == Next::UnsizedImage) {
            UnsizedPartScanner part;
            const qsizetype taken = part.Scan(QByteArrayView(body).sliced(at));
            if (taken == UnsizedPartScanner::NeedMore)
                break;
            if (taken > 0)
                reading.Images.append(body.mid(at + part.ImageStart(), part.ImageEnd() - part.ImageStart()));
            at += taken;
        } else {
            reading.HeaderTooLong = step.What == Next::HeaderTooLong;
            break;
        }
    }
    return reading;
}

} // namespace

class tst_MultipartReader : public QObject {
    Q_OBJECT
private slots:
    void images_data();
    void images();
    void noImageBeforeItsLastByte();
    void lengthStaysAfterFailedImage();
};

void tst_MultipartReader::images_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("images");
    QTest::addColumn<bool>("headerTooLong");

    const QByteArray a = TrickyImage();
    const QByteArray b("second image");
    const QByteArray end("END");
    const auto ignored = [&](const QByteArray& lengthLine) {
        return "--frame\r\n" + lengthLine + "\r\n\r\nskipped\r\n" + Part(end);
    };
    const auto block = [&](const QByteArray& lines) { return "--frame\r\n" + lines + "Content-Length: 3\r\n\r\nEND\r\n"; };
    const int most = MultipartReader::MaxHeadLines;

    QTest::newRow("two parts, binary body read by count") << Part(a) + Part(b) << QList<QByteArray>{a, b} << false;
    QTest::newRow("LF-only lines") << Part(a, "\n") + Part(b, "\n") << QList<QByteArray>{a, b} << false;
    QTest::newRow("length line in capitals") << QByteArray("--frame\r\nCONTENT-LENGTH: 3\r\n\r\nEND\r\n")
                                             << QList<QByteArray>{end} << false;
    QTest::newRow("length line in mixed case, padded value")
        << QByteArray("--frame\r\n   Content-length:    3   \r\n\r\nEND\r\n") << QList<QByteArray>{end} << false;
    QTest::newRow("length with a plus sign") << ignored("Content-Length: +7").replace("skipped", "SKIPPED")
                                             << QList<QByteArray>{"SKIPPED", end} << false;
    QTest::newRow("blank before the colon") << ignored("Content-Length : 7") << QList<QByteArray>{end} << false;
    QTest::newRow("zero length") << ignored("Content-Length: 0") << QList<QByteArray>{end} << false;
    QTest::newRow("negative length") << ignored("Content-Length: -7") << QList<QByteArray>{end} << false;
    QTest::newRow("non-numeric length") << ignored("Content-Length: seven") << QList<QByteArray>{end} << false;
    QTest::newRow("length beyond 32 bits") << ignored("Content-Length: 4294967303") << QList<QByteArray>{end}
                                           << false;
    QTest::newRow("header block at the line limit") << block(Filler(most - 2, 10)) << QList<QByteArray>{end}
                                                    << false;
    QTest::newRow("header block one line past") << block(Filler(most - 1, 10)) << QList<QByteArray>{} << true;
    QTest::newRow("header block past the byte limit") << block(Filler(6, 12000)) << QList<QByteArray>{} << true;

    // Parts without a length: the image is found by its own markers.
    const QByteArray thumbnailed = JpegWithThumbnail();
    const QByteArray jpeg = MakeJpeg(16, 8, Qt::yellow, Qt::black);
    // The last image before a pause ends at its end marker: no boundary line needs to follow.
    QTest::newRow("parts without length") << UnsizedPart(thumbnailed) + UnsizedPart(jpeg)
                                          << QList<QByteArray>{thumbnailed, jpeg} << false;
    QTest::newRow("bytes after an image's end marker, before the next boundary line")
        << UnsizedPart(jpeg + "trailer") + UnsizedPart(thumbnailed) << QList<QByteArray>{jpeg, thumbnailed} << false;
    QTest::newRow("part without length, LF-only, blanks before the image")
        << QByteArray("--frame\nContent-Type: image/jpeg\n\n\n  ") + jpeg + "\n" + Part(end)
        << QList<QByteArray>{jpeg, end} << false;
    // Bytes that are no JPEG (no start marker) are no image: they are read on as lines.
    QTest::newRow("part without length that is no JPEG") << UnsizedPart(b) + Part(end)
                                                          << QList<QByteArray>{end} << false;
    QTest::newRow("a length wins over the markers") << Part(jpeg) + UnsizedPart(jpeg) + Part(end)
                                                    << QList<QByteArray>{jpeg, jpeg, end} << false;
    // Lines without a boundary line among them are no part: without a length, nothing.
    QTest::newRow("a block that is no part") << QByteArray("Server: cam\r\n\r\n") + jpeg + "\r\n" + Part(end)
                                             << QList<QByteArray>{end} << false;
}

void tst_MultipartReader::images()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, images);
    QFETCH(bool, headerTooLong);
    const Reading reading = ReadAll(body);
    QCOMPARE(reading.Images, images);
    QCOMPARE(reading.HeaderTooLong, headerTooLong);
}

// Whatever the cut, bytes that end before an image's last byte give nothing yet: the worker's
// look-ahead reads on through what it has received to learn whether a newer image is waiting.
void tst_MultipartReader::noImageBeforeItsLastByte()
{
    const QByteArray jpeg = JpegWithThumbnail();
    const QByteArray body = Part("first") + UnsizedPart(jpeg) + Part(TrickyImage(), "\n");
    MultipartReader reader;
    qsizetype at = 0;
    int images = 0;
    while (at < body.size()) {
        MultipartReader whole = reader;
        const LateFrames found = ReadLateFrames(whole, QByteArrayView(body).sliced(at));
        if (found.Whole == 0)
            break;
        // The first whole image ends where the reading of a cut that holds it stops.
        qsizetype end = 0;
        for (qsizetype cut = 0; cut <= body.size() - at; ++cut) {
            MultipartReader copy = reader;
            if (ReadLateFrames(copy, QByteArrayView(body).sliced(at, cut)).Whole > 0) {
                end = cut;
                break;
            }
        }
        QVERIFY2(end > 0, qPrintable(QStringLiteral("image %1 found in no cut").arg(images)));
        MultipartReader copy = reader;
        const LateFrames first = ReadLateFrames(copy, QByteArrayView(body).sliced(at, end));
        QCOMPARE(first.Whole, 1);
        QCOMPARE(first.Newest.end(), QByteArrayView(body).sliced(at, end).end());
        reader = copy;
        at += first.Used;
        ++images;
    }
    QCOMPARE(images, 3);
}

// A failed image read leaves the length pending: an empty line before any new length line
// starts an image read of the old length, also when the line read fails.
void tst_MultipartReader::lengthStaysAfterFailedImage()
{
    MultipartReader reader;
    const MultipartReader::Step image = reader.ReadOn("--frame\r\nContent-Length: 12\r\n\r\n");
    QCOMPARE(image.What, Next::Image);
    QCOMPARE(image.Length, 12);
    // the image read fails: ImageDelivered is not called
    QCOMPARE(reader.LineFailed().What, Next::Image);
    QCOMPARE(reader.ReadOn("\r\n").Length, 12);
    reader.ImageDelivered();
    QCOMPARE(reader.ReadOn("\r\n").What, Next::Nothing);
    QCOMPARE(reader.LineFailed().What, Next::Nothing);
}

QTEST_GUILESS_MAIN(tst_MultipartReader)
#include "tst_multipartreader.moc"

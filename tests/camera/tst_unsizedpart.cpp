// Finding the image of a part without a length by the JPEG's own structure: segments walked by
// their lengths (an Exif thumbnail's end marker inside one does not end the image), fill bytes,
// restart markers and stuffed bytes in the entropy-coded data, boundary lines inside the data;
// the image complete as soon as its end marker is there, however the bytes are cut as they
// arrive.
#include "camera/UnsizedPart.h"
#include "tests/shared/StreamServer.h"

#include <QTest>

namespace {

QByteArray Segment(unsigned char marker, const QByteArray& payload)
{
    const qsizetype length = payload.size() + 2;
    return QByteArray(1, char(0xff)) + char(marker) + char(length >> 8) + char(length & 0xff) + payload;
}

const QByteArray StartOfImage("\xff\xd8", 2);
const QByteArray EndOfImage("\xff\xd9", 2);

// A JPEG by its structure alone (no decoder would show it): start marker, a JFIF segment, the
// given segments, a start of scan, the entropy-coded data and the end marker.
QByteArray Structured(const QByteArray& segments, const QByteArray& entropy, const QByteArray& beforeEnd = EndOfImage)
{
    return StartOfImage + Segment(0xe0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) + segments +
           Segment(0xda, QByteArray("\1\1\0\0\x3f\0", 6)) + entropy + beforeEnd;
}

} // namespace

class tst_UnsizedPart : public QObject {
    Q_OBJECT
private slots:
    void scan_data();
    void scan();
};

void tst_UnsizedPart::scan_data()
{
    QTest::addColumn<QByteArray>("body"); // the part's body as it arrives, and what follows it
    QTest::addColumn<int>("taken");       // bytes the part takes; 0: no image; -1: never decided
    QTest::addColumn<int>("start");           // where the image lies within them
    QTest::addColumn<int>("end");

    const QByteArray next = "\r\n--frame\r\nContent-Type: image/jpeg\r\n\r\n";
    const auto whole = [&](const char* name, const QByteArray& jpeg, const QByteArray& lead = QByteArray()) {
        const int start = int(lead.size());
        QTest::newRow(name) << lead + jpeg + next << int(start + jpeg.size()) << start << int(start + jpeg.size());
    };
    whole("a camera's JPEG", MakeJpeg(24, 16, Qt::red, Qt::blue));
    whole("an Exif thumbnail inside APP1", JpegWithThumbnail());
    whole("blanks and line ends before the start marker", MakeJpeg(8, 8, Qt::red, Qt::red), "\r\n \r\n\t");
    const QByteArray fill(3, char(0xff));
    whole("fill bytes before markers", Structured(fill + Segment(0xdb, QByteArray(65, 'q')), "data", fill + EndOfImage));
    whole("restart markers and stuffed bytes in the scan",
          Structured({}, QByteArray("ab\xff\x00" "cd\xff\xd0" "ef\xff\xd7" "gh\xff\xff\xd3", 17)));
    whole("a boundary line inside a comment and the scan",
          Structured(Segment(0xfe, next), "x" + next + "y"));
    whole("an end marker inside a segment's payload", Structured(Segment(0xe1, EndOfImage + EndOfImage), "z"));
    // The camera pauses after the image: nothing follows it yet.
    const QByteArray jpeg = MakeJpeg(8, 8, Qt::green, Qt::green);
    QTest::newRow("nothing after the end marker") << jpeg << int(jpeg.size()) << 0 << int(jpeg.size());

    QTest::newRow("no start marker: no image") << QByteArray("  hello\r\n") + next << 0 << 0 << 0;
    QTest::newRow("cut off before its end marker") << Structured({}, "scan data", QByteArray()) << -1 << 0 << 0;
}

void tst_UnsizedPart::scan()
{
    QFETCH(QByteArray, body);
    QFETCH(int, taken);
    QFETCH(int, start);
    QFETCH(int, end);

    // All at once.
    UnsizedPartScanner atOnce;
    const qsizetype all = atOnce.Scan(body);
    QCOMPARE(all, qsizetype(taken));
    if (taken > 0) {
        QCOMPARE(atOnce.ImageStart(), qsizetype(start));
        QCOMPARE(atOnce.ImageEnd(), qsizetype(end));
    }

    // A byte at a time, as the slowest socket brings them: "need more" until the answer, and
    // the answer as soon as the bytes that decide it are there.
    UnsizedPartScanner growing;
    qsizetype answer = UnsizedPartScanner::NeedMore;
    qsizetype decidedAt = 0;
    for (qsizetype cut = 1; cut <= body.size() && answer == UnsizedPartScanner::NeedMore; ++cut) {
        answer = growing.Scan(QByteArrayView(body).first(cut));
        decidedAt = cut;
    }
    QCOMPARE(answer, qsizetype(taken));
    if (taken > 0) {
        QCOMPARE(growing.ImageStart(), qsizetype(start));
        QCOMPARE(growing.ImageEnd(), qsizetype(end));
        QCOMPARE(decidedAt, qsizetype(taken)); // at the end marker's last byte
    }
}

QTEST_GUILESS_MAIN(tst_UnsizedPart)
#include "tst_unsizedpart.moc"

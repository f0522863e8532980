// The picture the camera view shows of a frame, without a window: which part of the frame, at
// what size for the box it is drawn in, and which frames leave the previous picture in place.
#include "camera/FramePicture.h"
#include "tests/support/StreamServer.h"

#include <QTest>

namespace {

enum class Outcome { Shown, Blank, Kept };

// The picture has (about) the colour everywhere but in its last tenth of columns, where the
// JPEG blur of the frame's colour edge (its middle) may reach.
bool AllOfColour(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width() * 9 / 10; x += 3) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) > 40 || std::abs(c.green() - colour.green()) > 40 ||
                std::abs(c.blue() - colour.blue()) > 40)
                return false;
        }
    return true;
}

QByteArray RedLeft(int width, int height)
{
    return MakeJpeg(width, height, Qt::red, Qt::blue);
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class tst_FramePicture : public QObject {
    Q_OBJECT
private slots:
    void picture_data();
    void picture();
};

void tst_FramePicture::picture_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QSizeF>("box");  // device pixels
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QSize>("size");  // of the picture shown

    const QSizeF large(1000, 1000);
    const QByteArray vga = RedLeft(640, 480);
    QTest::newRow("640x480 drawn larger: left 320x480 at full resolution") << vga << large << Outcome::Shown << QSize(320, 480);
    QTest::newRow("640x480 drawn exactly at its half's size") << vga << QSizeF(320, 480) << Outcome::Shown << QSize(320, 480);
    QTest::newRow("640x480 drawn a pixel narrower than its half") << vga << QSizeF(319, 480) << Outcome::Shown << QSize(319, 479);
    QTest::newRow("640x480 in the 489x233 view: decoded at the drawn 156x233") << vga << QSizeF(489, 233) << Outcome::Shown << QSize(156, 233);
    QTest::newRow("a box of one pixel: never below one pixel") << vga << QSizeF(1, 1) << Outcome::Shown << QSize(1, 1);
    QTest::newRow("a view not laid out yet: the whole half") << vga << QSizeF() << Outcome::Shown << QSize(320, 480);
    QTest::newRow("641 wide shows 320 columns") << RedLeft(641, 480) << large << Outcome::Shown << QSize(320, 480);
    QTest::newRow("2 wide shows 1 column") << RedLeft(2, 100) << large << Outcome::Shown << QSize(1, 100);
    QTest::newRow("1 wide: empty picture") << RedLeft(1, 100) << large << Outcome::Blank << QSize();
    QTest::newRow("empty frame: empty picture") << QByteArray() << large << Outcome::Blank << QSize();

    const QByteArray jpeg = RedLeft(200, 100);
    QTest::newRow("not an image: kept") << QByteArray("this is no picture at all") << large << Outcome::Kept << QSize();
    QTest::newRow("truncated JPEG: kept") << jpeg.left(jpeg.size() / 2) << large << Outcome::Kept << QSize();
    QTest::newRow("truncated JPEG at the drawn size: kept") << jpeg.left(jpeg.size() / 2) << QSizeF(50, 50) << Outcome::Kept << QSize();
    QTest::newRow("JPEG header only: kept") << jpeg.left(300) << large << Outcome::Kept << QSize();
    QByteArray corrupt = jpeg;
    for (qsizetype i = corrupt.size() / 2; i < corrupt.size() / 2 + 40; ++i)
        corrupt[i] = char(0xFF);
    QTest::newRow("corrupt JPEG data: kept") << corrupt << large << Outcome::Kept << QSize();
}

void tst_FramePicture::picture()
{
    QFETCH(QByteArray, frame);
    QFETCH(QSizeF, box);
    QFETCH(Outcome, outcome);
    QFETCH(QSize, size);

    const std::optional<QImage> picture = FramePicture(frame, box);
    switch (outcome) {
    case Outcome::Kept:
        QVERIFY2(!picture, "a frame that cannot be shown leaves the previous picture");
        break;
    case Outcome::Blank:
        QVERIFY2(picture, "the view is told to go blank");
        QVERIFY(picture->isNull());
        break;
    case Outcome::Shown:
        QVERIFY2(picture, "the frame is shown");
        QCOMPARE(picture->size(), size);
        QVERIFY2(AllOfColour(*picture, Qt::red), "only the left half is shown");
        break;
    }
}

QTEST_GUILESS_MAIN(tst_FramePicture)
#include "tst_framepicture.moc"

// The picture the camera view shows of a frame, without a window: which part of the frame, at
// what size for the box it is drawn in, and which frames leave the previous picture in place.
#include "camera/FramePicture.h"
#include "tests/support/StreamServer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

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

// A picture written by Qt in another form: grey, progressive, another format.
QByteArray Written(const QImage& image, bool progressive = false, const char* format = "jpeg")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QImage RedLeftImage(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image.convertToFormat(format);
}

// A CMYK JPEG as Adobe's writers make it (inks inverted, an Adobe marker): red on the left,
// blue on the right. Qt writes no CMYK, so libjpeg writes it here.
QByteArray CmykRedLeft(int width, int height)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Inverted inks: red is no cyan, full magenta and yellow, no black.
    const unsigned char red[4] = {255, 0, 0, 255};
    const unsigned char blue[4] = {0, 0, 255, 255};
    std::vector<unsigned char> row(std::size_t(width) * 4);
    for (int x = 0; x < width; ++x)
        std::memcpy(&row[std::size_t(x) * 4], x < width / 2 ? red : blue, 4);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// Bytes that are no part of the picture, put in front of the first marker of the given type.
// libjpeg skips them and warns "extraneous bytes before marker"; many webcams send such frames.
QByteArray WithJunkBefore(QByteArray jpeg, uchar marker)
{
    const qsizetype at = jpeg.indexOf(QByteArray("\xFF") + char(marker), 2);
    Q_ASSERT(at > 0);
    return jpeg.insert(at, QByteArray(7, '\x5A'));
}

// The frame size field of the header (SOF0) set to a size the data does not hold.
QByteArray ClaimingSize(QByteArray jpeg, int width, int height)
{
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0"));
    Q_ASSERT(sof > 0);
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class tst_FramePicture : public QObject {
    Q_OBJECT
private slots:
    void picture_data();
    void picture();
    void halfEndsAtItsOwnColumns_data();
    void halfEndsAtItsOwnColumns();
};

void tst_FramePicture::picture_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QSizeF>("box");  // device pixels
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QSize>("size");  // of the picture shown
    QTest::addColumn<QColor>("colour"); // of the frame's left half

    const QSizeF large(1000, 1000);
    const QByteArray vga = RedLeft(640, 480);
    QTest::newRow("640x480 drawn larger: left 320x480 at full resolution") << vga << large << Outcome::Shown << QSize(320, 480) << QColor(Qt::red);
    QTest::newRow("640x480 drawn exactly at its half's size") << vga << QSizeF(320, 480) << Outcome::Shown << QSize(320, 480) << QColor(Qt::red);
    QTest::newRow("640x480 drawn a pixel narrower than its half") << vga << QSizeF(319, 480) << Outcome::Shown << QSize(319, 479) << QColor(Qt::red);
    QTest::newRow("640x480 in the 489x233 view: decoded at the drawn 156x233") << vga << QSizeF(489, 233) << Outcome::Shown << QSize(156, 233) << QColor(Qt::red);
    QTest::newRow("a box of one pixel: never below one pixel") << vga << QSizeF(1, 1) << Outcome::Shown << QSize(1, 1) << QColor(Qt::red);
    QTest::newRow("a view not laid out yet: the whole half") << vga << QSizeF() << Outcome::Shown << QSize(320, 480) << QColor(Qt::red);
    QTest::newRow("641 wide shows 320 columns") << RedLeft(641, 480) << large << Outcome::Shown << QSize(320, 480) << QColor(Qt::red);
    QTest::newRow("2 wide shows 1 column") << RedLeft(2, 100) << large << Outcome::Shown << QSize(1, 100) << QColor(Qt::red);
    QTest::newRow("641x480 in the 489x233 view") << RedLeft(641, 480) << QSizeF(489, 233) << Outcome::Shown << QSize(156, 233) << QColor(Qt::red);
    QTest::newRow("1280x720 in the 489x233 view") << RedLeft(1280, 720) << QSizeF(489, 233) << Outcome::Shown << QSize(208, 233) << QColor(Qt::red);
    QTest::newRow("1280x720 in the one-finger view") << RedLeft(1280, 720) << QSizeF(489, 466) << Outcome::Shown << QSize(415, 466) << QColor(Qt::red);
    QTest::newRow("1 wide: empty picture") << RedLeft(1, 100) << large << Outcome::Blank << QSize() << QColor(Qt::red);
    QTest::newRow("empty frame: empty picture") << QByteArray() << large << Outcome::Blank << QSize() << QColor(Qt::red);
    const QImage grey = RedLeftImage(640, 480, QImage::Format_Grayscale8);
    QTest::newRow("grey frame") << Written(grey) << large << Outcome::Shown << QSize(320, 480) << QColor(grey.pixel(0, 0));
    QTest::newRow("progressive frame at the drawn size") << Written(RedLeftImage(640, 480), true) << QSizeF(489, 233)
                                                         << Outcome::Shown << QSize(156, 233) << QColor(Qt::red);
    QTest::newRow("CMYK frame (Adobe)") << CmykRedLeft(64, 48) << large << Outcome::Shown << QSize(32, 48) << QColor(Qt::red);
    QTest::newRow("PNG frame") << Written(RedLeftImage(64, 48), false, "png") << large << Outcome::Shown << QSize(32, 48) << QColor(Qt::red);
    QTest::newRow("extraneous bytes before the end marker: shown")
        << WithJunkBefore(vga, 0xD9) << large << Outcome::Shown << QSize(320, 480) << QColor(Qt::red);
    QTest::newRow("extraneous bytes before the scan: shown")
        << WithJunkBefore(vga, 0xDA) << QSizeF(489, 233) << Outcome::Shown << QSize(156, 233) << QColor(Qt::red);

    const QByteArray jpeg = RedLeft(200, 100);
    QTest::newRow("not an image: kept") << QByteArray("this is no picture at all") << large << Outcome::Kept << QSize() << QColor(Qt::red);
    QTest::newRow("truncated JPEG: kept") << jpeg.left(jpeg.size() / 2) << large << Outcome::Kept << QSize() << QColor(Qt::red);
    QTest::newRow("truncated JPEG at the drawn size: kept") << jpeg.left(jpeg.size() / 2) << QSizeF(50, 50) << Outcome::Kept << QSize() << QColor(Qt::red);
    QTest::newRow("JPEG header only: kept") << jpeg.left(300) << large << Outcome::Kept << QSize() << QColor(Qt::red);
    // The bytes cut off code the bottom row's right end, which the view never shows.
    QTest::newRow("cut in the bottom row's right half: kept") << vga.left(vga.size() - 12) << QSizeF(489, 233)
                                                              << Outcome::Kept << QSize() << QColor(Qt::red);
    QTest::newRow("a header claiming 60000x60000: kept") << ClaimingSize(jpeg, 60000, 60000) << QSizeF()
                                                         << Outcome::Kept << QSize() << QColor(Qt::red);
    QTest::newRow("a header claiming 60000x60000, drawn small: kept") << ClaimingSize(jpeg, 60000, 60000)
                                                                      << QSizeF(489, 233) << Outcome::Kept << QSize() << QColor(Qt::red);
    QByteArray corrupt = jpeg;
    for (qsizetype i = corrupt.size() / 2; i < corrupt.size() / 2 + 40; ++i)
        corrupt[i] = char(0xFF);
    QTest::newRow("corrupt JPEG data: kept") << corrupt << large << Outcome::Kept << QSize() << QColor(Qt::red);
}

void tst_FramePicture::picture()
{
    QFETCH(QByteArray, frame);
    QFETCH(QSizeF, box);
    QFETCH(Outcome, outcome);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);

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
        QVERIFY2(AllOfColour(*picture, colour), "only the left half is shown");
        break;
    }
}

void tst_FramePicture::halfEndsAtItsOwnColumns_data()
{
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<QSize>("size");
    QTest::newRow("full resolution") << QSizeF(1000, 1000) << QSize(24, 32);
    QTest::newRow("half scale by the DCT alone") << QSizeF(12, 16) << QSize(12, 16);
}

// This frame's half ends inside a column of 16-pixel blocks, which the codec decodes whole; the
// picture takes exactly the half's columns. Black and white differ in brightness alone and the
// edge lies on an 8-pixel block boundary, so no column of the picture may show any white.
void tst_FramePicture::halfEndsAtItsOwnColumns()
{
    QFETCH(QSizeF, box);
    QFETCH(QSize, size);
    const std::optional<QImage> picture = FramePicture(MakeJpeg(48, 32, Qt::black, Qt::white), box);
    QVERIFY(picture);
    QCOMPARE(picture->size(), size);
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width(); ++x)
            QVERIFY2(qGray(picture->pixel(x, y)) < 24, qPrintable(QStringLiteral("column %1 row %2").arg(x).arg(y)));
}

QTEST_GUILESS_MAIN(tst_FramePicture)
#include "tst_framepicture.moc"

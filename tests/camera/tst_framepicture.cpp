// The picture the camera view shows of a frame, without a window: which part of the frame, at
// what size for the box it is drawn in, and which frames leave the previous picture in place.
#include "camera/FramePicture.h"
#include "tests/shared/StreamServer.h"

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

// Red on the left, blue on the right, written by libjpeg as Qt cannot: CMYK as Adobe's writers
// make it (inks inverted, an Adobe marker), arithmetic-coded, or progressive in full colour
// (4:4:4, libjpeg's usual ten scans).
enum class Coding { AdobeCmyk, Arithmetic, Progressive444 };

QByteArray LibjpegRedLeft(int width, int height, Coding coding)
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
    const bool cmyk = coding == Coding::AdobeCmyk;
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    info.arith_code = coding == Coding::Arithmetic;
    if (coding == Coding::Progressive444) {
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    // In inverted inks red is no cyan, full magenta and yellow, no black: its first three bytes
    // are red's RGB, and so are blue's. RGB pixels take those three.
    const unsigned char red[4] = {255, 0, 0, 255};
    const unsigned char blue[4] = {0, 0, 255, 255};
    const std::size_t pixel = std::size_t(info.input_components);
    std::vector<unsigned char> row(std::size_t(width) * pixel);
    for (int x = 0; x < width; ++x)
        std::memcpy(&row[std::size_t(x) * pixel], x < width / 2 ? red : blue, pixel);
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

// JPEG written marker by marker. Arithmetic coding needs no code tables, and its decoder takes
// the zeros it reads past the data for coded blocks: a few bytes make a frame of any size.
QByteArray Marker(uchar code, const QByteArray& payload)
{
    const qsizetype length = payload.size() + 2;
    return QByteArray(1, char(0xFF)) + char(code) + char(length >> 8) + char(length & 0xFF) + payload;
}

QByteArray ArithmeticHeader(uchar sof, int width, int height, int components)
{
    QByteArray frame;
    frame += char(8);
    frame += char(height >> 8);
    frame += char(height & 0xFF);
    frame += char(width >> 8);
    frame += char(width & 0xFF);
    frame += char(components);
    for (int c = 1; c <= components; ++c)
        frame += QByteArray(1, char(c)) + char(0x11) + char(0);
    const QByteArray quantisation = QByteArray(1, '\0') + QByteArray(64, '\1');
    return QByteArray("\xFF\xD8", 2) + Marker(0xDB, quantisation) + Marker(sof, frame);
}

// A scan of the components named by their numbers (1, 2, 3), with four bytes of coded data.
QByteArray Scan(const QByteArray& components, int first, int last, int high, int low)
{
    QByteArray scan(1, char(components.size()));
    for (const char c : components)
        scan += QByteArray(1, c) + char(0);
    scan += QByteArray(1, char(first)) + char(last) + char(high << 4 | low);
    return Marker(0xDA, scan) + QByteArray(4, '\0');
}

const QByteArray EndOfImage("\xFF\xD9", 2);

// A sequential frame of three components with no coded data at all.
QByteArray EmptyArithmeticFrame(int width, int height)
{
    return ArithmeticHeader(0xC9, width, height, 3) + Scan("\1\2\3", 0, 63, 0, 0) + EndOfImage;
}

// A progressive frame of three components and the given number of scans, in a lawful
// progression: the DC coefficients of all three, then for each component in turn one scan per AC
// coefficient and bit, from the top bit down.
QByteArray ScansOfEmptyFrame(int width, int height, int scans)
{
    constexpr int Components = 3;
    constexpr int TopBit = 13;
    QByteArray jpeg = ArithmeticHeader(0xCA, width, height, Components) + Scan("\1\2\3", 0, 0, 0, 0);
    for (int n = 0; n + 1 < scans; ++n) {
        const int step = n / Components;
        const int coefficient = 1 + step % 63;
        const int bit = TopBit - step / 63;
        const QByteArray component(1, char(1 + n % Components));
        jpeg += Scan(component, coefficient, coefficient, bit == TopBit ? 0 : bit + 1, bit);
    }
    return jpeg + EndOfImage;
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
    void workIsBounded_data();
    void workIsBounded();
    void pictureKeepsItsPixels_data();
    void pictureKeepsItsPixels();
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
    QTest::newRow("arithmetic-coded frame") << LibjpegRedLeft(640, 480, Coding::Arithmetic) << QSizeF(489, 233)
                                            << Outcome::Shown << QSize(156, 233) << QColor(Qt::red);
    QTest::newRow("CMYK frame (Adobe)") << LibjpegRedLeft(64, 48, Coding::AdobeCmyk) << large << Outcome::Shown << QSize(32, 48) << QColor(Qt::red);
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

void tst_FramePicture::workIsBounded_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("problem"); // empty: the frame is shown

    // The decoder reads every block of a scan's components, whatever size it decodes to.
    QTest::newRow("114 bytes claiming 65500x65500") << EmptyArithmeticFrame(65500, 65500) << "Picture too large to show";
    QTest::newRow("114 bytes claiming 9000x9000") << EmptyArithmeticFrame(9000, 9000) << "Picture too large to show";
    QTest::newRow("1001 scans of a 64x64 frame") << ScansOfEmptyFrame(64, 64, 1001) << "Picture has too many scans to show";
    QTest::newRow("100 scans of a 1024x1024 frame") << ScansOfEmptyFrame(1024, 1024, 100) << "Picture needs too many block reads to show";
    // 0.5 Mi blocks, read once by each scan that covers them: 2.0 Mi block reads by the seventh.
    QTest::newRow("a progressive 4000x3000 4:4:4 frame in ten scans") << LibjpegRedLeft(4000, 3000, Coding::Progressive444)
                                                                       << "Picture needs too many block reads to show";
    QTest::newRow("1000 scans of a 64x64 frame") << ScansOfEmptyFrame(64, 64, 1000) << QString();
    QTest::newRow("60 scans of a 1024x1024 frame") << ScansOfEmptyFrame(1024, 1024, 60) << QString();
    QTest::newRow("a 4096x4096 frame") << EmptyArithmeticFrame(4096, 4096) << QString();
    QImage uhd(3840, 2160, QImage::Format_RGB32);
    uhd.fill(Qt::darkCyan);
    QTest::newRow("a progressive 4K frame in ten scans") << Written(uhd, true) << QString();
}

// A frame that would hold the decoder for seconds is not shown, and the view keeps its picture;
// a frame of sane size and progression is shown.
void tst_FramePicture::workIsBounded()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, problem);
    for (const QSizeF box : {QSizeF(), QSizeF(489, 233)}) {
        const FrameDecode decode = DecodeFramePicture(frame, box);
        QCOMPARE(decode.Problem, problem);
        QCOMPARE(bool(decode.Picture), problem.isEmpty());
        if (decode.Picture)
            QCOMPARE(decode.Picture->size(), DrawnSize(LeftHalfSize(decode.FrameSize), box));
    }
}

void tst_FramePicture::pictureKeepsItsPixels_data()
{
    QTest::addColumn<QSizeF>("box");
    QTest::newRow("the DCT's output is the picture") << QSizeF(1000, 1000);
    QTest::newRow("a picture scaled from the DCT's output") << QSizeF(489, 233);
}

// The decode uses its pixel memory again from frame to frame: a picture still on show (or held
// anywhere) keeps its pixels while later frames of the same size are decoded, and those frames'
// pictures are their own.
void tst_FramePicture::pictureKeepsItsPixels()
{
    QFETCH(QSizeF, box);
    const std::optional<QImage> shown = FramePicture(MakeJpeg(640, 480, Qt::red, Qt::blue), box);
    QVERIFY(shown);
    const QImage before = shown->copy();
    for (int i = 0; i < 8; ++i) {
        const std::optional<QImage> next = FramePicture(MakeJpeg(640, 480, Qt::green, Qt::blue), box);
        QVERIFY(next);
        QCOMPARE(next->size(), shown->size());
        QVERIFY2(AllOfColour(*next, Qt::green), "a later frame shows its own picture");
    }
    QCOMPARE(*shown, before);
}

QTEST_GUILESS_MAIN(tst_FramePicture)
#include "tst_framepicture.moc"

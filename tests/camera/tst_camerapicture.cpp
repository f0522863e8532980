// The camera view's pictures without a window: a picture decoded ahead on the stream worker is
// shown only for the frame and box it was made for; the frame on show comes back at a new size.
#include "camera/CameraPicture.h"
#include "camera/FramePicture.h"
#include "tests/shared/StreamServer.h"

#include <QTest>

class tst_CameraPicture : public QObject {
    Q_OBJECT
private slots:
    void show_data();
    void show();
};

void tst_CameraPicture::show_data()
{
    QTest::addColumn<QByteArray>("prepared"); // decoded ahead, for the box then set
    QTest::addColumn<QSizeF>("prepareBox");
    QTest::addColumn<QByteArray>("frame");    // handed over and shown
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<bool>("shown");          // else the view keeps its picture

    const QByteArray red = MakeJpeg(640, 480, Qt::red, Qt::blue);
    const QByteArray green = MakeJpeg(640, 480, Qt::green, Qt::blue);
    const QByteArray cut = red.left(red.size() / 2);
    const QSizeF view(489, 233);
    const QSizeF oneFinger(489, 466);
    QTest::newRow("prepared for this frame and box") << red << view << red << view << true;
    QTest::newRow("nothing prepared") << QByteArray() << view << red << view << true;
    QTest::newRow("prepared before the view changed size") << red << view << red << oneFinger << true;
    // A hand-over that was dropped (the camera switched off meanwhile) leaves its decode behind.
    QTest::newRow("another frame prepared") << green << view << red << view << true;
    QTest::newRow("damaged frame prepared") << cut << view << cut << view << false;
}

void tst_CameraPicture::show()
{
    QFETCH(QByteArray, prepared);
    QFETCH(QSizeF, prepareBox);
    QFETCH(QByteArray, frame);
    QFETCH(QSizeF, box);
    QFETCH(bool, shown);

    CameraPicture picture;
    const QByteArray before = MakeJpeg(320, 240, Qt::yellow, Qt::blue);
    QVERIFY(picture.Show(before, prepareBox));
    picture.SetBox(prepareBox);
    picture.Prepare(prepared);

    const std::optional<QImage> result = picture.Show(frame, box);
    if (!shown) {
        QVERIFY2(!result, "a damaged frame leaves the view's picture");
        QCOMPARE(*picture.Reshow(box), *FramePicture(before, box)); // and the frame on show
        return;
    }
    QVERIFY(result);
    QCOMPARE(*result, *FramePicture(frame, box));
    const QSizeF resized(300, 300);
    QCOMPARE(*picture.Reshow(resized), *FramePicture(frame, resized)); // the frame is now on show
}

QTEST_GUILESS_MAIN(tst_CameraPicture)
#include "tst_camerapicture.moc"

// The camera view's pictures without a window: a picture decoded ahead on the stream worker is
// shown only for the frame and box it was made for; the frame on show comes back at a new size;
// pictures made on one thread and let go of on another (the thread pass checks them).
#include "camera/CameraPicture.h"
#include "camera/FramePicture.h"
#include "tests/shared/StreamServer.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Items from one thread to another, in order, until the sender closes it.
template <class T>
class Channel {
public:
    void Send(T item)
    {
        {
            const std::lock_guard lock(FMutex);
            FItems.push_back(std::move(item));
        }
        FChanged.notify_one();
    }
    void Close()
    {
        {
            const std::lock_guard lock(FMutex);
            FClosed = true;
        }
        FChanged.notify_one();
    }
    // The next item; none once the channel is closed and empty.
    std::optional<T> Receive()
    {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return FClosed || !FItems.empty(); });
        if (FItems.empty())
            return std::nullopt;
        T item = std::move(FItems.front());
        FItems.pop_front();
        return item;
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<T> FItems;
    bool FClosed = false;
};

} // namespace

class tst_CameraPicture : public QObject {
    Q_OBJECT
private slots:
    void show_data();
    void show();
    void picturesLetGoOnAnotherThread();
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

// The stream worker decodes each frame ahead and hands it over, the UI thread shows it, and the
// view lets go of its pictures wherever their last copy goes: here on a third thread. Every
// picture's pixels come from one store and go back to it from whichever thread lets go of them,
// while the other two take from it.
void tst_CameraPicture::picturesLetGoOnAnotherThread()
{
    const QSizeF box(489, 233);
    const QList<QByteArray> frames{MakeJpeg(640, 480, Qt::red, Qt::blue), MakeJpeg(640, 480, Qt::green, Qt::blue),
                                   MakeJpeg(320, 240, Qt::yellow, Qt::blue)};
    QList<QImage> expected;
    for (const QByteArray& frame : frames)
        expected.append(*FramePicture(frame, box));
    constexpr int Rounds = 300;

    CameraPicture picture;
    picture.SetBox(box);
    Channel<int> handedOver;
    Channel<std::pair<int, QImage>> letGo;
    std::atomic<int> wrong{0};
    std::atomic<int> dropped{0};
    std::thread worker([&] {
        for (int i = 0; i < Rounds; ++i) {
            picture.Prepare(frames[i % frames.size()]);
            handedOver.Send(i);
        }
        handedOver.Close();
    });
    std::thread disposer([&] {
        while (std::optional<std::pair<int, QImage>> shown = letGo.Receive()) {
            // Pixels handed out twice would have been written over by another decode.
            if (shown->second != expected[shown->first % expected.size()])
                ++wrong;
            shown.reset();
            ++dropped;
        }
    });
    int shown = 0;
    while (const std::optional<int> i = handedOver.Receive()) {
        std::optional<QImage> result = picture.Show(frames[*i % frames.size()], box);
        if (result) {
            letGo.Send({*i, std::move(*result)});
            ++shown;
        }
    }
    letGo.Close();
    worker.join();
    disposer.join();
    QCOMPARE(shown, Rounds);
    QCOMPARE(dropped.load(), Rounds);
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(tst_CameraPicture)
#include "tst_camerapicture.moc"

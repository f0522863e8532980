// The main window against camera servers that misbehave on purpose or as they are met in the
// field: a server that drips its stream, one that sends 100 MB without a line feed, one that
// announces a 2 GiB image, one that hangs up in the middle of an image, one that answers every
// request with a Digest challenge, one that never answers, one that sends header lines without
// end; cameras that die, come back, go silent (the car switched off and on), answer with an
// error page or refuse the credentials after streaming; and parts without lengths. Whatever the
// camera does, the sticks must go on sending at once, the event loop must go on turning, memory
// must stay bounded, a picture must never outlive its stream, reconnects must not storm, and
// switching the camera off must end its worker and give back its thread and its descriptors.
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "link/TRCSocket.h"
#include "platform/core/HandOver.h"
#include "platform/pad/GamePad.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"
#include "tests/shared/ProcessFigures.h"

#include <QCheckBox>
#include <QHash>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOSTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOSTILE_SANITIZED 1
#endif
#endif

namespace {

// How the camera misbehaves, one row of the table each. The kinds after Silent first stream
// healthy pictures; then, once the window shows one, the test turns the camera hostile.
enum class Hostility {
    DripAfterHead,
    EndlessLine,
    HugeLength,
    CutMidImage,
    DigestForever,
    Silent,
    EndlessHead,
    Dies,              // the camera program dies: the connection ends, new ones are refused
    DiesAndReturns,    // ... and is started again once the picture has blanked
    RefusesCredentials, // it comes back asking for a password the window does not have
    ErrorPage,         // it comes back answering "503" with a page, then closing
    PowerCycle,        // the open connection falls silent for good; new ones stream
    NoLengthBoundary,  // parts without Content-Length, the head naming the boundary
    NoLengthNoBoundary, // parts without Content-Length, the head naming none
};

// The picture as the window shows it: empty when blanked.
bool PictureShown(const TfrmMain& win)
{
    return !win.ImageCam->Bitmap().isNull() && !win.ImageCam->Bitmap().size().isEmpty();
}

// The bytes that the endless-line and the huge-length camera send in all, over every connection.
constexpr qint64 FloodBytes = 100 * 1024 * 1024;
// What the window may grow by while a camera floods it (the flood is larger than this).
[[maybe_unused]] constexpr qint64 RssBoundKiB = 64 * 1024; // not checked in a sanitized build
// A switched-off worker must be gone within the longest silent read of the stream worker, and
// then some: it is woken at once, so it is normally gone within milliseconds.
constexpr auto WorkerEndBound = 6s;

// What the camera has done so far, as its script tells it.
struct CameraProgress {
    std::atomic<bool> Hostile{false}; // it has begun to misbehave on at least one connection
    std::atomic<qint64> Sent{0};      // bytes of the flood handed to the kernel
    std::atomic<bool> Turn{false};    // the test has turned a healthy camera hostile
    std::atomic<std::chrono::steady_clock::rep> LastImage{0}; // when the last image went out
};

// A healthy stream of one small picture every 50 ms, for at most 30 s, until the test turns
// the camera hostile (unless it streams on regardless).
bool StreamHealthy(ServerConnection& c, CameraProgress& progress, const QByteArray& head, const QByteArray& part,
                   bool regardless = false)
{
    if (c.ReadHead().isEmpty() || !c.Send(head))
        return false;
    for (int i = 0; i < 600 && (regardless || !progress.Turn); ++i) {
        if (!c.Send(part))
            return false;
        progress.LastImage = std::chrono::steady_clock::now().time_since_epoch().count();
        if (!c.Wait(50ms))
            return false;
    }
    return true;
}

const QByteArray HeadWithoutBoundary("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n");

// The camera's side of each connection, in the manner of its hostility. Every script ends by
// itself: its loops are bounded in count, and every wait in them in time.
StreamServer::Script HostileScript(Hostility kind, CameraProgress& progress)
{
    const QByteArray part = Part(MakeJpeg(64, 48, Qt::darkCyan, Qt::darkCyan));
    // Sends the flood lazily, a piece at a time, until the total is out or the client has gone.
    const auto flood = [&progress](ServerConnection& c, auto fill) {
        QByteArray piece(64 * 1024, Qt::Uninitialized);
        while (progress.Sent < FloodBytes) {
            piece.resize(qsizetype(std::min<qint64>(piece.size(), FloodBytes - progress.Sent)));
            fill(piece, progress.Sent.load());
            if (!c.Send(piece))
                return;
            progress.Sent += piece.size();
        }
        c.WaitForPeerClose(60s);
    };
    switch (kind) {
    case Hostility::DripAfterHead:
        return [&progress, part](ServerConnection& c) {
            if (c.ReadHead().isEmpty() || !c.Send(StreamHead()))
                return;
            progress.Hostile = true;
            for (qsizetype i = 0; i < 120 && c.Send(part.mid(i % part.size(), 1)) && c.Wait(1s); ++i) {
            }
        };
    case Hostility::EndlessLine:
        return [&progress, flood](ServerConnection& c) {
            if (c.ReadHead().isEmpty() || !c.Send(StreamHead()))
                return;
            progress.Hostile = true;
            flood(c, [](QByteArray& piece, qint64) { piece.fill('x'); });
        };
    case Hostility::HugeLength:
        return [&progress, flood](ServerConnection& c) {
            if (c.ReadHead().isEmpty() ||
                !c.Send(StreamHead() + "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 2147483647\r\n\r\n"))
                return;
            progress.Hostile = true;
            // Bytes that look like image data: every value, line feeds and blank lines among them.
            flood(c, [](QByteArray& piece, qint64 offset) {
                for (qsizetype i = 0; i < piece.size(); ++i)
                    piece[i] = char(((offset + i) * 2654435761u) >> 13);
            });
        };
    case Hostility::CutMidImage:
        return [&progress, part](ServerConnection& c) {
            if (c.Index() < 5000 && !c.ReadHead().isEmpty())
                c.Send(StreamHead() + part + part.left(part.size() / 2));
            progress.Hostile = true; // and hang up
        };
    case Hostility::DigestForever:
        return [&progress](ServerConnection& c) {
            for (int i = 0; i < 100 && !c.ReadHead().isEmpty(); ++i) {
                if (!c.Send("HTTP/1.1 401 Unauthorized\r\n"
                            "WWW-Authenticate: Digest realm=\"car\", qop=\"auth\", nonce=\"3d1f6e0a9b\", opaque=\"5ccc069c\"\r\n"
                            "Content-Length: 0\r\n"
                            "\r\n"))
                    return;
                progress.Hostile = true;
            }
        };
    case Hostility::Silent:
        return [&progress](ServerConnection& c) {
            progress.Hostile = true;
            c.WaitForPeerClose(60s);
        };
    case Hostility::EndlessHead:
        return [&progress, flood](ServerConnection& c) {
            if (c.ReadHead().isEmpty() || !c.Send("HTTP/1.1 200 OK\r\n"))
                return;
            progress.Hostile = true;
            flood(c, [](QByteArray& piece, qint64 offset) {
                static const QByteArray line = "X-Padding: " + QByteArray(53, 'p') + "\r\n"; // 66 bytes
                for (qsizetype i = 0; i < piece.size(); ++i)
                    piece[i] = line[(offset + i) % line.size()];
            });
        };
    case Hostility::Dies:
    case Hostility::DiesAndReturns:
    case Hostility::RefusesCredentials:
    case Hostility::ErrorPage:
        return [&progress, part](ServerConnection& c) {
            if (StreamHealthy(c, progress, StreamHead(), part))
                c.WaitForPeerClose(30s); // until the test stops the camera
        };
    case Hostility::PowerCycle:
        return [&progress, part](ServerConnection& c) {
            // The first connection falls silent when the test says so and is never closed from
            // here; the car "back on" streams on every later one.
            if (StreamHealthy(c, progress, StreamHead(), part, c.Index() > 0) && c.Index() == 0) {
                progress.Hostile = true;
                c.WaitForPeerClose(30s);
            }
        };
    case Hostility::NoLengthBoundary:
        return [&progress, part](ServerConnection& c) {
            const QByteArray jpeg = part.mid(part.indexOf("\r\n\r\n") + 4).chopped(2);
            progress.Hostile = true;
            StreamHealthy(c, progress, StreamHead(), UnsizedPart(jpeg), true);
        };
    case Hostility::NoLengthNoBoundary:
        return [&progress, part](ServerConnection& c) {
            const QByteArray jpeg = part.mid(part.indexOf("\r\n\r\n") + 4).chopped(2);
            progress.Hostile = true;
            StreamHealthy(c, progress, HeadWithoutBoundary, UnsizedPart(jpeg), true);
        };
    }
    return {};
}

// The camera that stands in after the turn, for the kinds that are replaced; empty for none.
StreamServer::Script ReturningScript(Hostility kind, CameraProgress& progress)
{
    switch (kind) {
    case Hostility::DiesAndReturns:
        return [&progress](ServerConnection& c) {
            StreamHealthy(c, progress, StreamHead(), Part(MakeJpeg(64, 48, Qt::darkCyan, Qt::darkCyan)), true);
        };
    case Hostility::RefusesCredentials:
        return HostileScript(Hostility::DigestForever, progress);
    case Hostility::ErrorPage:
        return [](ServerConnection& c) {
            if (!c.ReadHead().isEmpty())
                c.Send("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 46\r\n\r\n"
                       "<html><body>Camera not ready</body></html>\r\n\r\n");
        };
    default:
        return {};
    }
}

// A release of the steering stick, as the window's pointer routing delivers it.
void ReleaseSteering(TfrmMain& win)
{
    const QPointF middle = win.Router()->WindowOrigin(win.LayoutH) + QPointF(320, 100);
    win.Router()->PointerUp(middle, TMouseButton::mbLeft, 0);
}

// ---- The picture keeps time ----

using Clock = std::chrono::steady_clock;

// How the camera keeps (or does not keep) time, one row each.
enum class Timing {
    SilentOpen,            // two images, then silence with the connection open
    Trickle,               // an image, then the next (10 KB) at 2 KB/s, then silence
    BoundaryMatchesNoPart, // parts without lengths whose boundary is not the head's, 1 s apart
    SlowUnsized,           // parts without lengths, one every 3.5 s, nothing between them
    FasterThanView,        // a frame every 40 ms to a view that takes 250 ms for each
};

// A JPEG grown to at least size bytes by comment segments after its start marker.
QByteArray Padded(const QByteArray& jpeg, qsizetype size)
{
    QByteArray comments;
    while (jpeg.size() + comments.size() < size) {
        const qsizetype payload = std::min<qsizetype>(size - jpeg.size() - comments.size(), 60000);
        const qsizetype length = payload + 2;
        comments += QByteArray("\xff\xfe") + char(length >> 8) + char(length & 0xff) + QByteArray(payload, 'c');
    }
    return jpeg.left(2) + comments + jpeg.mid(2);
}

// Distinct small pictures: each of its own colour.
QList<QByteArray> Pictures(int count)
{
    QList<QByteArray> pictures;
    for (int i = 0; i < count; ++i) {
        const QColor colour = QColor::fromHsv((i * 47) % 360, 200, 60 + (i * 29) % 190);
        pictures.append(MakeJpeg(64, 48, colour, colour));
    }
    return pictures;
}

// What the camera sent, and when each image's last byte went out.
class SentImages {
public:
    void Sent(int index)
    {
        const std::lock_guard lock(FMutex);
        FEnds.push_back({index, Clock::now()});
    }
    int Count() const
    {
        const std::lock_guard lock(FMutex);
        return int(FEnds.size());
    }
    // The k-th image sent: its index among the pictures, and its end.
    std::pair<int, Clock::time_point> At(int k) const
    {
        const std::lock_guard lock(FMutex);
        return FEnds.at(std::size_t(k));
    }

private:
    mutable std::mutex FMutex;
    std::vector<std::pair<int, Clock::time_point>> FEnds;
};

// What the view did with each frame it was given, in order: the frame's picture index (-1 for
// an empty frame, -2 for one the camera never sent) and whether a picture showed after it.
struct ViewLog {
    struct Entry {
        int Index;
        bool Picture;
    };
    std::vector<Entry> Entries;
    int MostBehind = 0; // frames the camera had sent after the one shown, at the most

    // The picture with this index showed, and (with blankAfter) the view went blank after it.
    bool Showed(int index, bool blankAfter = false) const
    {
        for (std::size_t i = 0; i < Entries.size(); ++i)
            if (Entries[i].Index == index && Entries[i].Picture)
                return !blankAfter ||
                       std::any_of(Entries.begin() + qsizetype(i) + 1, Entries.end(), [](const Entry& e) { return !e.Picture; });
        return false;
    }
};

// Runs the event loop until pred() holds or the moment has passed; pred() at the end.
template <class Pred>
bool HoldsBy(Pred pred, Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return QTest::qWaitFor(pred, int(std::max<qint64>(left.count(), 0)));
}

StreamServer::Script TimingScript(Timing kind, const QList<QByteArray>& pictures, SentImages& sent)
{
    return [kind, pictures, &sent](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        if (c.Index() > 0) { // a reconnect after the read time-out: an answer that never comes
            c.WaitForPeerClose(30s);
            return;
        }
        // Sends a part whole, or in pieces with a pause between them; notes its end.
        const auto send = [&](int index, const QByteArray& part, int piece = 0, std::chrono::milliseconds pause = 0ms) {
            const qsizetype step = piece > 0 ? piece : part.size();
            for (qsizetype at = 0; at < part.size(); at += step)
                if (!c.Send(part.mid(at, step)) || (at + step < part.size() && !c.Wait(pause)))
                    return false;
            sent.Sent(index);
            return true;
        };
        // Every picture in turn, each as a part made by wrap, with a gap after it.
        const auto every = [&](std::chrono::milliseconds gap, QByteArray (*wrap)(const QByteArray&, const QByteArray&)) {
            for (int i = 0; i < pictures.size(); ++i)
                if (!send(i, wrap(pictures[i], "\r\n")) || !c.Wait(gap))
                    return false;
            return true;
        };
        const auto unsized = [](const QByteArray& data, const QByteArray&) { return UnsizedPart(data); };
        switch (kind) {
        case Timing::SilentOpen:
            c.Send(StreamHead());
            if (!every(100ms, &Part))
                return;
            break;
        case Timing::Trickle:
            c.Send(StreamHead());
            if (!send(0, Part(pictures[0])) || !send(1, Part(pictures[1]), 100, 50ms))
                return;
            break;
        case Timing::BoundaryMatchesNoPart:
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=elsewhere\r\n\r\n");
            if (!every(1s, unsized))
                return;
            break;
        case Timing::SlowUnsized:
            c.Send(StreamHead());
            if (!every(3500ms, unsized))
                return;
            break;
        case Timing::FasterThanView:
            c.Send(StreamHead());
            if (!every(40ms, &Part))
                return;
            break;
        }
        c.WaitForPeerClose(30s);
    };
}

} // namespace

class tst_Hostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowOutlastsHostileCamera_data();
    void windowOutlastsHostileCamera();
    void pictureKeepsTime_data();
    void pictureKeepsTime();
};

void tst_Hostile::initTestCase()
{
    // The hand-over's queue to the UI thread is made once per process: make it before any row
    // counts descriptors.
    const HandOver attach;
}

void tst_Hostile::init()
{
    if (!InThisTestPart())
        QSKIP("another part of the test runs this row");
}

void tst_Hostile::cleanup()
{
    QVERIFY2(WaitUntil([] { return LiveStreamWorkers() == 0; }, WorkerEndBound), "every worker of the row ended");
}

void tst_Hostile::windowOutlastsHostileCamera_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("watchMs"); // how long the window is watched; 0: until the flood is out
    QTest::addColumn<int>("maxConnections"); // while watched; 0: any number
    QTest::addColumn<int>("blankWithinMs");  // the picture blanks so soon after the last image; 0: no check
    QTest::addColumn<bool>("pictureAfter");  // a picture shows at the end of the watch

    QTest::newRow("one byte a second after the head") << int(Hostility::DripAfterHead) << 3000 << 0 << 0 << false;
    QTest::newRow("100 MB without a line feed") << int(Hostility::EndlessLine) << 0 << 0 << 0 << false;
    // Nothing is allocated for the length; what follows is read as lines, which soon pass the
    // bound of a header block: the connection is given up and the next one waits.
    QTest::newRow("Content-Length 2147483647") << int(Hostility::HugeLength) << 6000 << 10 << 0 << false;
    QTest::newRow("hangs up in the middle of an image") << int(Hostility::CutMidImage) << 3000 << 0 << 0 << false;
    // A camera that refuses every request must not be hammered with new connections.
    QTest::newRow("401 with a Digest challenge, always") << int(Hostility::DigestForever) << 4000 << 50 << 0 << false;
    QTest::newRow("accepts and never answers") << int(Hostility::Silent) << 3000 << 0 << 0 << false;
    // Each head is cut off at its bound: the connections back off, memory stays flat.
    QTest::newRow("header lines without end") << int(Hostility::EndlessHead) << 6000 << 10 << 0 << false;
    // After a healthy stream. The connection counts are those of the camera that answers after
    // the turn: the pauses (200 ms doubling to 2 s) allow 6 or 7 in 6 s.
    QTest::newRow("camera dies, connections refused") << int(Hostility::Dies) << 6000 << 0 << 3000 << false;
    QTest::newRow("camera dies and comes back") << int(Hostility::DiesAndReturns) << 6000 << 0 << 3000 << true;
    QTest::newRow("comes back refusing the credentials") << int(Hostility::RefusesCredentials) << 6000 << 10 << 3000
                                                         << false;
    QTest::newRow("comes back with an error page") << int(Hostility::ErrorPage) << 6000 << 10 << 3000 << false;
    // Silence shows as a stall 2 s after the last image, by the clock; after the read time-out
    // (5 s) the worker asks anew.
    QTest::newRow("car switched off and on, connection left open")
        << int(Hostility::PowerCycle) << 8000 << 0 << 3000 << true;
    QTest::newRow("parts without lengths, boundary named") << int(Hostility::NoLengthBoundary) << 1000 << 0 << 0
                                                           << true;
    QTest::newRow("parts without lengths, no boundary") << int(Hostility::NoLengthNoBoundary) << 1000 << 0 << 0
                                                        << true;
}

void tst_Hostile::windowOutlastsHostileCamera()
{
    QFETCH(int, kind);
    QFETCH(int, watchMs);
    QFETCH(int, maxConnections);
    QFETCH(int, blankWithinMs);
    QFETCH(bool, pictureAfter);
    const auto hostility = static_cast<Hostility>(kind);
    const bool healthyFirst = hostility >= Hostility::Dies && hostility <= Hostility::PowerCycle;

    TempHome home;
    ErrorRecorder errors;
    RecordReceiver car;
    // The camera's port for the whole row: a camera that dies comes back on it.
    const LoopbackPort cameraPort = LoopbackPort::ForServers();
    TfrmMain win(WindowPorts{cameraPort.Port()});
    win.FrameSetup->setVisible(false); // the sticks lie under the setup panel
    win.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    win.LinkSocket = std::make_unique<TRCSocket>();
    win.LinkSocket->ip = QStringLiteral("127.0.0.1");
    win.LinkSocket->port = car.Port();

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, &ticker, [&ticks] { ++ticks; });
    ticker.start();

    // The link is connected before anything is counted.
    ReleaseSteering(win);
    QVERIFY2(car.WaitForRecords(1), "the first release reached the car");
    QVERIFY2(WaitUntil([] { return LiveStreamWorkers() == 0; }, WorkerEndBound), "no worker of an earlier test is left");
    // The game pad's library opens what it keeps (its device watch) at its first look: take that
    // first, so the count below is the window's own.
    win.Pad->Poll();
    const int descriptorsBefore = OpenDescriptors();
    const int threadsBefore = OwnThreads();
    const qint64 rssBefore = ResidentKiB();
    qint64 rssPeak = rssBefore;

    {
        CameraProgress progress;
        std::unique_ptr<StreamServer> camera;
        const auto listen = [&](StreamServer::Script script) {
            try {
                camera = std::make_unique<StreamServer>(std::move(script), cameraPort.Port());
            } catch (const std::exception&) {
                camera.reset();
            }
            return camera != nullptr;
        };
        QVERIFY2(listen(HostileScript(hostility, progress)), "cannot listen on the camera's port");
        win.chkCamera->setChecked(true);
        // The view may be blank for a moment only (a reconnect brings the next image at once):
        // look at it after every frame it is given, not now and then.
        std::optional<std::chrono::steady_clock::time_point> blankedAt;
        QVERIFY(win.CameraDecoder && win.CameraDecoder->OnFrame);
        win.CameraDecoder->OnFrame = [&win, &progress, &blankedAt, shows = win.CameraDecoder->OnFrame](QObject* Sender,
                                                                                                       pMStream Frame) {
            shows(Sender, Frame);
            if (progress.Turn && !blankedAt && !PictureShown(win))
                blankedAt = std::chrono::steady_clock::now();
        };
        if (healthyFirst) {
            QVERIFY2(QTest::qWaitFor([&] { return PictureShown(win); }, 10000), "the healthy stream showed a picture");
            progress.Turn = true;
            if (hostility != Hostility::PowerCycle) {
                camera.reset(); // its program dies: the connection ends, the port refuses
                if (const StreamServer::Script next = ReturningScript(hostility, progress);
                    next && hostility != Hostility::DiesAndReturns)
                    QVERIFY2(listen(next), "cannot listen on the camera's port again");
                progress.Hostile = true;
            }
        }
        QVERIFY2(WaitUntil([&] { return progress.Hostile.load(); }, 10s), "the window's camera worker met the hostile camera");
        const auto lastImage = [&] {
            return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(progress.LastImage.load()));
        };
        bool returned = false;

        // While the camera misbehaves, every steering release goes out at once and the timer
        // keeps ticking.
        QElapsedTimer watch;
        watch.start();
        std::size_t records = car.Records().size();
        const auto watching = [&] { return watchMs > 0 ? watch.elapsed() < watchMs : progress.Sent < FloodBytes; };
        while (watching()) {
            QVERIFY2(watch.elapsed() < 150000,
                     qPrintable(QStringLiteral("the flood went out within 150 s (%1 bytes so far)").arg(progress.Sent.load())));
            const int before = ticks;
            QVERIFY2(WaitUntil([&] { return ticks > before; }, 2s), "the 10 ms timer ticked");
            ReleaseSteering(win);
            QVERIFY2(car.WaitForRecords(++records, 2s), "the steering release went out at once");
            QCOMPARE(car.Records().back().mode, ModeMove);
            rssPeak = std::max(rssPeak, ResidentKiB());
            if (hostility == Hostility::DiesAndReturns && blankedAt && !returned) {
                returned = true;
                QVERIFY2(listen(ReturningScript(hostility, progress)), "cannot listen on the camera's port again");
            }
        }
        if (blankWithinMs > 0) {
            QVERIFY2(blankedAt, "the picture of a camera that went away was never blanked");
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*blankedAt - lastImage());
            QVERIFY2(after.count() < blankWithinMs,
                     qPrintable(QStringLiteral("blanked %1 ms after the last image").arg(after.count())));
        }
        if (pictureAfter)
            QVERIFY2(QTest::qWaitFor([&] { return PictureShown(win); }, 5000), "the picture came (back)");
        // The flood is out, but the client may still be reading the end of it.
        ProcessEventsFor(300ms);
        rssPeak = std::max(rssPeak, ResidentKiB());
        if (maxConnections > 0)
            QVERIFY2(camera && camera->Connections() <= maxConnections,
                     qPrintable(QStringLiteral("%1 connections in %2 ms").arg(camera->Connections()).arg(watchMs)));

        win.chkCamera->setChecked(false);
        QVERIFY2(WaitUntil([] { return LiveStreamWorkers() == 0; }, WorkerEndBound),
                 "the worker ended after the camera was switched off");
    } // the camera stops here and closes its side

#ifndef HOSTILE_SANITIZED
    // The sanitizers keep freed memory in quarantine: the bound holds only in a plain build.
    QVERIFY2(rssPeak - rssBefore < RssBoundKiB,
             qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(rssPeak - rssBefore)));
#endif
    QVERIFY2(WaitUntil([&] { return OwnThreads() == threadsBefore; }, 5s),
             qPrintable(QStringLiteral("threads: %1 before, %2 after").arg(threadsBefore).arg(OwnThreads())));
    QVERIFY2(WaitUntil([&] { return OpenDescriptors() == descriptorsBefore; }, 5s),
             qPrintable(QStringLiteral("descriptors: %1 before, %2 after").arg(descriptorsBefore).arg(OpenDescriptors())));
    QVERIFY2(errors.Messages.isEmpty(), qPrintable(errors.Messages.join(u'\n')));
}

void tst_Hostile::pictureKeepsTime_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("pictures");     // distinct pictures the camera has to send
    QTest::addColumn<QList<int>>("blanks"); // the images after which the view must go blank
    QTest::addColumn<int>("showWithinMs");  // each image shows so soon after its last byte went out

    QTest::newRow("silent with its connection open") << int(Timing::SilentOpen) << 2 << QList<int>{1} << 2000;
    QTest::newRow("the next image trickles for 5 s") << int(Timing::Trickle) << 2 << QList<int>{0, 1} << 500;
    QTest::newRow("parts without lengths, the head's boundary matches none")
        << int(Timing::BoundaryMatchesNoPart) << 3 << QList<int>{2} << 500;
    QTest::newRow("parts without lengths, one every 3.5 s") << int(Timing::SlowUnsized) << 3 << QList<int>{0, 1, 2}
                                                           << 500;
    QTest::newRow("frames faster than the view takes them") << int(Timing::FasterThanView) << 80 << QList<int>{} << 0;
}

// However the camera times its bytes, the view never shows a picture more than about 3 s
// after it was sent (it blanks within 3 s of the last image), shows each image as soon as its
// last byte is there (parts without lengths included), and is never more than one image behind
// what the camera sent. The bounds are deadlines from the moment the camera sent the image.
void tst_Hostile::pictureKeepsTime()
{
    QFETCH(int, kind);
    QFETCH(int, pictures);
    QFETCH(QList<int>, blanks);
    QFETCH(int, showWithinMs);
    const auto timing = static_cast<Timing>(kind);
    QList<QByteArray> frames = Pictures(pictures);
    if (timing == Timing::Trickle)
        frames[1] = Padded(frames[1], 10 * 1024);
    QHash<QByteArray, int> index;
    for (int i = 0; i < frames.size(); ++i)
        index.insert(frames[i], i);
    QCOMPARE(index.size(), frames.size());

    TempHome home;
    ErrorRecorder errors;
    SentImages sent;
    const auto camera = std::make_unique<StreamServer>(TimingScript(timing, frames, sent));
    TfrmMain win(WindowPorts{camera->Port()});
    win.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    ViewLog view;
    win.chkCamera->setChecked(true);
    QVERIFY(win.CameraDecoder && win.CameraDecoder->OnFrame);
    const bool slowView = timing == Timing::FasterThanView;
    win.CameraDecoder->OnFrame = [&, shows = win.CameraDecoder->OnFrame](QObject* Sender, pMStream Frame) {
        const int shown = Frame->isEmpty() ? -1 : index.value(*Frame, -2);
        if (shown >= 0) // how far behind the camera the frame is as it reaches the view
            view.MostBehind = std::max(view.MostBehind, sent.Count() - 1 - shown);
        if (slowView && shown >= 0)
            QTest::qSleep(250); // a view that takes its time over every frame
        shows(Sender, Frame);
        view.Entries.push_back({shown, PictureShown(win)});
    };

    if (timing == Timing::FasterThanView) {
        QVERIFY2(WaitUntil([&] { return sent.Count() == pictures; }, 20s), "the camera sent every frame");
        QVERIFY2(HoldsBy([&] { return view.Showed(pictures - 1); }, sent.At(pictures - 1).second + 2s),
                 "the last frame showed");
        QVERIFY2(view.MostBehind <= 2, qPrintable(QStringLiteral("%1 frames behind").arg(view.MostBehind)));
        QVERIFY2(win.CameraDecoder->Thread() && win.CameraDecoder->Thread()->SkippedImages() > 0, "late frames passed over");
    } else {
        for (int k = 0; k < pictures; ++k) {
            QVERIFY2(WaitUntil([&] { return sent.Count() > k; }, 15s), qPrintable(QStringLiteral("image %1 went out").arg(k)));
            const auto [shown, end] = sent.At(k);
            QVERIFY2(HoldsBy([&, shown = shown] { return view.Showed(shown); }, end + std::chrono::milliseconds(showWithinMs)),
                     qPrintable(QStringLiteral("image %1 showed within %2 ms of its end").arg(k).arg(showWithinMs)));
            if (blanks.contains(k))
                QVERIFY2(HoldsBy([&, shown = shown] { return view.Showed(shown, true); }, end + 3s),
                         qPrintable(QStringLiteral("the view blanked within 3 s of image %1").arg(k)));
        }
    }
    win.chkCamera->setChecked(false);
    QVERIFY2(WaitUntil([] { return LiveStreamWorkers() == 0; }, WorkerEndBound), "the worker ended");
    QVERIFY2(errors.Messages.isEmpty(), qPrintable(errors.Messages.join(u'\n')));
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"

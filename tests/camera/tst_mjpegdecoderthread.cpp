// The stream worker against scripted loopback camera servers: how it cuts a stream into images
// (by length, or by the image's own markers and the boundary for parts without one), what it
// reports and in which order, stalls (also while the camera is away), reconnects and their
// pauses, bounded heads, Digest authentication, and stopping.
#include "camera/MJPEGDecoderThread.h"
#include "camera/StreamWorkerList.h"
#include "platform/core/Exception.h"
#include "platform/core/SystemError.h"
#include "tests/shared/ReportLog.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"
#include "tools/httpauth/DigestVerifier.h"

#include <QTest>
#include <stdexcept>

namespace {

const QString Connecting = QStringLiteral("message:Connected, sending request");
const QString Spawning = QStringLiteral("message:Request sent, spawning decoder thread");
const QString FrameTimeout = QStringLiteral("error:MJPEG-Decoder frame timeout");
const QString HeaderException = QStringLiteral("error:MJPEG-Decoder header exception");
const QString BadFrame = QStringLiteral("error:MJPEG-Decoder bad frame exception");

QString FrameEvent(const QByteArray& data)
{
    return QStringLiteral("frame:%1").arg(data.size());
}

// Binary image bytes: every byte value, and runs that look like empty lines and header lines.
QByteArray TrickyImage()
{
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data.append(char(i));
    data += "\r\n\r\nContent-Length: 99\r\n\r\n\n\ncontent-length:7\n";
    return data;
}

// A worker with its report log, stopped and waited for when it goes.
struct Worker {
    ReportLog Log;
    std::shared_ptr<TMJPEGDecoderThread> Thread;

    Worker() = default;
    Worker(const Worker&) = delete;
    ~Worker() { Stop(); }

    void Start(const QString& url, const QString& user = QString(), const QString& pass = QString())
    {
        Thread = std::make_shared<TMJPEGDecoderThread>(Log.FrameProc(), Log.StateProc(), Log.MessageProc());
        Thread->Connect(url, user, pass);
        Thread->OnTerminate = [this](TMJPEGDecoderThread*) { Log.Ended = true; };
        StartStreamWorker(Thread);
    }

    bool Stop()
    {
        if (!Thread)
            return true;
        Thread->SetActive(false);
        const bool ended = QTest::qWaitFor([this] { return Log.Ended; }, 5000);
        Thread.reset();
        return ended;
    }
};

// Waits (running the event loop) until the worker has reported at least count events.
bool WaitForEvents(const Worker& worker, qsizetype count, int ms = 5000)
{
    return QTest::qWaitFor([&] { return worker.Log.Events.size() >= count; }, ms);
}

// The milliseconds between the server's accepts i and i + 1.
qint64 AcceptGap(const StreamServer& server, int i)
{
    const auto times = server.AcceptTimes();
    return std::chrono::duration_cast<std::chrono::milliseconds>(times.at(i + 1) - times.at(i)).count();
}

// Serves a stream head and then the given body on the first connection, and holds it open.
StreamServer::Script Serves(QByteArray head, QByteArray body, int piece = 0)
{
    return [head, body, piece](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send(head + body, piece);
        c.Wait(20s);
    };
}

// A camera that demands Digest authentication (realm "cam", nonce "n0nce") for user "operator"
// with the given password, and streams the images to a request that carries a valid answer.
struct DigestOutcome {
    std::atomic<int> GoodRequests{0};
    std::atomic<bool> ClosedAfter401{false};
    QByteArray ExtraBytes; // written before ExtraChecked is set
    std::atomic<bool> ExtraChecked{false};
};

StreamServer::Script DigestCamera(QByteArray password, QByteArray qop, QList<QByteArray> images, DigestOutcome& outcome)
{
    return [=, &outcome](ServerConnection& c) {
        const QByteArray request = c.ReadHead();
        if (request.isEmpty())
            return;
        const httpauth::DigestExpectation expected{"operator", password, "cam", "GET", request.split(' ').value(1),
                                                   [](const QByteArray& nonce) { return nonce == "n0nce"; }, "0pq"};
        if (!httpauth::VerifyDigest(httpauth::AuthorizationValue(request), expected)) {
            c.Send("HTTP/1.1 401 Unauthorized\r\n"
                   "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\", qop=" + qop + ", opaque=\"0pq\"\r\n"
                   "Content-Length: 0\r\n\r\n");
            // The worker closes at once to come back with its answer.
            if (c.WaitForPeerClose(3s))
                outcome.ClosedAfter401 = true;
            return;
        }
        ++outcome.GoodRequests;
        QByteArray body;
        for (const QByteArray& image : images)
            body += Part(image);
        c.Send(StreamHead() + body);
        outcome.ExtraBytes = c.ReadFor(300ms); // a second request would show here
        outcome.ExtraChecked = true;
        c.Wait(20s);
    };
}

} // namespace

class tst_MJPEGDecoderThread : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void requestLines_data();
    void requestLines();
    void cutting_data();
    void cutting();
    void goodHeadReportsAndStopWakesRead();
    void headWithoutContentType();
    void headBounds_data();
    void headBounds();
    void stallsAndSilence();
    void stallWhileCameraAway();
    void stallFallsDueByTheClock_data();
    void stallFallsDueByTheClock();
    void lateImagesArePassedOver_data();
    void lateImagesArePassedOver();
    void digest_data();
    void digest();
    void retryPauseGrowsAndResets();
    void oversizedPartIsBadFrame();
    void failingErrorReportEndsWorker();
    void failureOfAnyKindIsRecorded();
};

void tst_MJPEGDecoderThread::cleanup()
{
    QVERIFY2(QTest::qWaitFor([] { return LiveStreamWorkers() == 0; }, 6000), "every worker of the test was released");
}

void tst_MJPEGDecoderThread::requestLines_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("hostLine");
    QTest::newRow("host and port, no path") << "http://127.0.0.1:7777" << "/" << "Host: 127.0.0.1:7777";
    QTest::newRow("port 80 is not written") << "http://127.0.0.1/a/b.mjpg?x=1#top" << "/a/b.mjpg?x=1"
                                            << "Host: 127.0.0.1";
    QTest::newRow("IPv6 host in brackets") << "http://[::1]:8080/s" << "/s" << "Host: [::1]:8080";
}

void tst_MJPEGDecoderThread::requestLines()
{
    QFETCH(QString, url);
    QFETCH(QString, path);
    QFETCH(QString, hostLine);
    ReportLog log;
    TMJPEGDecoderThread worker(log.FrameProc(), log.StateProc(), log.MessageProc());
    worker.Connect(url, QString(), QString());
    QCOMPARE(worker.Path(), path);
    QCOMPARE(worker.HostLine(), hostLine);
}

void tst_MJPEGDecoderThread::cutting_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body"); // before any chunked coding
    QTest::addColumn<std::vector<int>>("cuts"); // chunk ends for a chunked head
    QTest::addColumn<int>("piece");
    QTest::addColumn<QList<QByteArray>>("frames");

    const QByteArray plain = StreamHead();
    const QByteArray chunked = StreamHead(true);
    const QByteArray a = TrickyImage();
    const QByteArray b("second image");
    const QByteArray end("END");
    const QByteArray two = Part(a) + Part(b);
    const std::vector<int> none;

    QTest::newRow("two images back to back") << plain << two << none << 0 << QList<QByteArray>{a, b};
    QTest::newRow("two images in small sends") << plain << two << none << 5 << QList<QByteArray>{a, b};
    QTest::newRow("LF-only line ends") << plain << Part(a, "\n") + Part(b, "\n") << none << 0
                                       << QList<QByteArray>{a, b};
    QTest::newRow("padded length value") << plain << QByteArray("--frame\r\n   Content-Length:    3   \r\n\r\nEND\r\n")
                                         << none << 0 << QList<QByteArray>{end};
    QTest::newRow("length line in capitals") << plain << QByteArray("--frame\r\nCONTENT-LENGTH: 3\r\n\r\nEND\r\n")
                                             << none << 0 << QList<QByteArray>{end};
    const auto ignored = [&](const QByteArray& lengthLine) {
        return "--frame\r\n" + lengthLine + "\r\n\r\nskipped\r\n" + Part(end);
    };
    QTest::newRow("blank before the colon does not count")
        << plain << ignored("Content-Length : 7") << none << 0 << QList<QByteArray>{end};
    QTest::newRow("non-numeric length") << plain << ignored("Content-Length: seven") << none << 0
                                        << QList<QByteArray>{end};
    QTest::newRow("zero length") << plain << ignored("Content-Length: 0") << none << 0 << QList<QByteArray>{end};
    QTest::newRow("negative length") << plain << ignored("Content-Length: -7") << none << 0 << QList<QByteArray>{end};
    QTest::newRow("length beyond 32 bits") << plain << ignored("Content-Length: 4294967303") << none << 0
                                           << QList<QByteArray>{end};

    // Chunk boundaries inside the boundary line, inside "Content-Length", inside the value,
    // between CR and LF, inside the image and right after it.
    const std::vector<int> cuts = {3, 20, 40, 47, 49, 56, 57, 58, 100, 200, 300};
    QTest::newRow("chunked, cut inside lines and images") << chunked << two << cuts << 0 << QList<QByteArray>{a, b};
    std::vector<int> every;
    for (int i = 1; i < two.size(); i += 1)
        every.push_back(i);
    QTest::newRow("chunked, one byte per chunk, small sends") << chunked << two << every << 7
                                                              << QList<QByteArray>{a, b};

    // Parts without a length, as hobby camera servers send them: by the boundary the head names,
    // or, without one, by the JPEG's own markers, past the end marker of a thumbnail inside.
    const QByteArray thumbnailed = JpegWithThumbnail();
    const QByteArray jpeg = MakeJpeg(16, 8, Qt::yellow, Qt::black);
    const QByteArray unsized = UnsizedPart(thumbnailed) + UnsizedPart(jpeg);
    const QByteArray noBoundary("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n");
    QTest::newRow("no lengths, boundary named") << plain << unsized << none << 0 << QList<QByteArray>{thumbnailed, jpeg};
    QTest::newRow("no lengths, no boundary named") << noBoundary << unsized << none << 0
                                                   << QList<QByteArray>{thumbnailed, jpeg};
    QTest::newRow("no lengths, small sends") << noBoundary << unsized << none << 3
                                             << QList<QByteArray>{thumbnailed, jpeg};
    std::vector<int> firstBytesAlone;
    for (int i = 1; i < 600; ++i)
        firstBytesAlone.push_back(i);
    QTest::newRow("no lengths, chunked, the first bytes one per chunk")
        << chunked << unsized << firstBytesAlone << 0 << QList<QByteArray>{thumbnailed, jpeg};
    QTest::newRow("no lengths, quoted boundary with its dashes")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;Boundary=\"--myboundary\"\r\n\r\n")
        << UnsizedPart(jpeg, "--myboundary") + UnsizedPart(b, "--myboundary") + Part(end) << none << 0
        // Bytes that are no JPEG (no start marker) are no image: they are read on as lines.
        << QList<QByteArray>{jpeg, end};
    QTest::newRow("no lengths, LF-only lines and blanks before the image")
        << plain << QByteArray("--frame\nContent-Type: image/jpeg\n\n\n  ") + jpeg + "\n" + Part(end) << none << 0
        << QList<QByteArray>{jpeg, end};
    QTest::newRow("a length still wins") << plain << Part(jpeg) + UnsizedPart(jpeg) + Part(end) << none << 0
                                         << QList<QByteArray>{jpeg, jpeg, end};
    QTest::newRow("no lengths, a head whose boundary matches no part")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=other\r\n\r\n") << unsized
        << none << 0 << QList<QByteArray>{thumbnailed, jpeg};
}

void tst_MJPEGDecoderThread::cutting()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(std::vector<int>, cuts);
    QFETCH(int, piece);
    QFETCH(QList<QByteArray>, frames);
    // A last image that only the server sends: once it has come, nothing before it is missing
    // and no image too many came.
    const QByteArray sentinel("SENTINEL");
    QByteArray wire = body + Part(sentinel);
    if (head.contains("chunked"))
        wire = Chunked(wire, cuts);
    StreamServer server(Serves(head, wire, piece));
    Worker worker;
    worker.Start(server.Url());
    QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Frames.contains(sentinel); }, 5000),
             qPrintable(QStringLiteral("waited for the last image; events: %1").arg(worker.Log.Events.join(QStringLiteral(" | ")))));
    QCOMPARE(worker.Log.Frames, frames + QList<QByteArray>{sentinel});
    QCOMPARE(worker.Log.Count(HeaderException), 0);
    QCOMPARE(worker.Log.Count(BadFrame), 0);
    QVERIFY(worker.Stop());
}

void tst_MJPEGDecoderThread::goodHeadReportsAndStopWakesRead()
{
    const QByteArray image("jpeg bytes");
    StreamServer server(Serves(StreamHead(), Part(image)));
    Worker worker;
    worker.Start(server.Url(QStringLiteral("/cam/x.mjpg?res=low#frag")));
    QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Frames.size() == 1; }, 5000), "the image arrived");
    // The worker now waits on a silent connection; a stop wakes it long before the read time-out.
    worker.Thread->SetActive(false);
    QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Ended; }, 3000), "the stop ended the worker");
    QCOMPARE(worker.Log.Events,
             QStringList({Connecting, QStringLiteral("state:1"), Spawning, FrameEvent(image), QStringLiteral("frame:0"),
                          QStringLiteral("state:0")}));
    QCOMPARE(server.Requests(), QList<QByteArray>{QByteArray("GET /cam/x.mjpg?res=low HTTP/1.1\r\nHost: 127.0.0.1:") +
                                                  QByteArray::number(server.Port()) + "\r\n\r\n"});
}

void tst_MJPEGDecoderThread::headWithoutContentType()
{
    StreamServer server([](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send("HTTP/1.1 200 OK\r\nServer: probe\r\n\r\n");
        c.WaitForPeerClose(5s);
    });
    Worker worker;
    worker.Start(server.Url());
    QVERIFY2(WaitForEvents(worker, 6), "the worker reconnected after the bad head");
    const QString invalid = QStringLiteral("error:MJPEG-Decoder Invalid content type received from server: ");
    const QString head = QStringLiteral("error:HTTP/1.1 200 OK\r\nServer: probe\r\n");
    // Each report shows the head of its own answer, not those of the answers before it.
    QCOMPARE(worker.Log.Events.mid(0, 6), QStringList({Connecting, invalid, head, Connecting, invalid, head}));
    // An answer that is no stream counts as a failed attempt: the next one waits.
    QVERIFY2(AcceptGap(server, 0) >= 180, qPrintable(QString::number(AcceptGap(server, 0))));
}

void tst_MJPEGDecoderThread::headBounds_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("streams");

    const QByteArray status("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n");
    const auto lines = [](int count, int length) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(length, 'f') + "\r\n";
        return text;
    };
    const int most = TMJPEGDecoderThread::MaxHeadLines;
    QTest::newRow("head at the line limit") << status + lines(most - 2, 10) + "\r\n" + Part("IMG") << true;
    QTest::newRow("head one line past") << status + lines(most - 1, 10) + "\r\n" + Part("IMG") << false;
    QTest::newRow("head past the byte limit in few lines") << status + lines(6, 12000) + "\r\n" + Part("IMG") << false;
    QTest::newRow("part header block at the line limit")
        << StreamHead() + "--frame\r\n" + lines(most - 2, 10) + "Content-Length: 3\r\n\r\nIMG\r\n" << true;
    QTest::newRow("part header block one line past")
        << StreamHead() + "--frame\r\n" + lines(most - 1, 10) + "Content-Length: 3\r\n\r\nIMG\r\n" << false;
}

// A head or header block without end must not grow the worker's memory: past the bound the
// connection fails as a header error and the next attempt waits.
void tst_MJPEGDecoderThread::headBounds()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, streams);
    StreamServer server([answer](ServerConnection& c) {
        if (!c.ReadHead().isEmpty() && c.Send(answer))
            c.WaitForPeerClose(10s);
    });
    Worker worker;
    worker.Start(server.Url());
    if (streams) {
        QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Frames.size() == 1; }, 5000), qPrintable(worker.Log.Events.join(u'|')));
        QCOMPARE(worker.Log.Frames.first(), QByteArray("IMG"));
        QCOMPARE(worker.Log.Count(HeaderException), 0);
        return;
    }
    QVERIFY2(QTest::qWaitFor([&] { return server.Connections() >= 2; }, 5000), qPrintable(worker.Log.Events.join(u'|')));
    QVERIFY(worker.Stop());
    QVERIFY2(worker.Log.Count(HeaderException) >= 1, qPrintable(worker.Log.Events.join(u'|')));
    QVERIFY(worker.Log.Frames.isEmpty());
    QVERIFY2(AcceptGap(server, 0) >= 180, qPrintable(QString::number(AcceptGap(server, 0))));
}

// Three cameras at once, since each case waits out the 5 s read time-out or a 3 s gap.
void tst_MJPEGDecoderThread::stallsAndSilence()
{
    const QByteArray i1("image one"), i2("image two!"), i3("image three");

    // A 404 that still names a content type, then silence.
    StreamServer notFound([](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n");
        c.WaitForPeerClose(20s);
    });
    // One image every 3 seconds.
    StreamServer slow([&](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send(StreamHead() + Part(i1));
        c.Wait(3s);
        c.Send(Part(i2));
        c.Wait(3s);
        c.Send(Part(i3));
        c.Wait(20s);
    });
    // Silence after one image, the connection left open; the peer closes it once the worker has
    // reported the stall (by the clock, long before the read time-out).
    std::atomic<bool> stallSeen{false};
    StreamServer silent([&](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        if (c.Index() > 0) {
            c.Send(StreamHead());
            c.Wait(20s);
            return;
        }
        c.Send(StreamHead() + Part(i1));
        c.WaitFor([&] { return stallSeen.load(); }, 15s);
    });

    Worker w404, wSlow, wSilent;
    wSilent.Log.OnEvent = [&](const QString& e) {
        if (e == FrameTimeout)
            stallSeen = true;
    };
    w404.Start(notFound.Url());
    wSlow.Start(slow.Url());
    wSilent.Start(silent.Url());
    const QStringList head{Connecting, QStringLiteral("state:1"), Spawning};
    const QStringList stall{QStringLiteral("frame:0"), QStringLiteral("state:2"), FrameTimeout};
    // After the read time-out on a silent connection the worker asks anew: a car that was
    // switched off and on never closes the old connection.
    const QStringList expect404 = head + stall + head;
    const QStringList expectSlow = head + QStringList{FrameEvent(i1)} + stall + QStringList{FrameEvent(i2), "state:1"} +
                                   stall + QStringList{FrameEvent(i3), "state:1"};
    // The close ends the worker's read on the silent connection: it reports the failed read and
    // asks anew.
    const QStringList expectSilent = head + QStringList{FrameEvent(i1)} + stall + QStringList{HeaderException} + head;

    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return w404.Log.Events.size() >= expect404.size() && wSlow.Log.Events.size() >= expectSlow.size() &&
                            wSilent.Log.Events.size() >= expectSilent.size();
                 },
                 15000),
             qPrintable(QStringLiteral("404: %1\nslow: %2\nsilent: %3")
                            .arg(w404.Log.Events.join(u'|'), wSlow.Log.Events.join(u'|'), wSilent.Log.Events.join(u'|'))));
    QCOMPARE(w404.Log.Events.mid(0, expect404.size()), expect404);
    QCOMPARE(wSlow.Log.Events, expectSlow);
    QCOMPARE(wSilent.Log.Events.mid(0, expectSilent.size()), expectSilent);
    QCOMPARE(silent.Connections(), 2);
    QCOMPARE(notFound.Connections(), 2);
}

// A camera that goes away (its program died: the connection ends and new ones are refused)
// must not leave its last picture on screen as if live: the stall is reported once, while the
// attempts fail, and the attempts slow down.
void tst_MJPEGDecoderThread::stallWhileCameraAway()
{
    const QByteArray image("last image");
    Worker worker;
    {
        StreamServer server([&](ServerConnection& c) {
            if (!c.ReadHead().isEmpty() && c.Send(StreamHead() + Part(image)))
                c.WaitForPeerClose(10s);
        });
        worker.Start(server.Url());
        QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Frames.size() == 1; }, 5000), qPrintable(worker.Log.Events.join(u'|')));
    } // the server ends its connection and stops listening: from here on the port refuses
    QElapsedTimer sinceImage;
    sinceImage.start();
    QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Count(FrameTimeout) == 1; }, 5000), qPrintable(worker.Log.Events.join(u'|')));
    QVERIFY2(sinceImage.elapsed() < 3500, qPrintable(QStringLiteral("the stall came after %1 ms").arg(sinceImage.elapsed())));
    QCOMPARE(worker.Log.From(QStringLiteral("frame:0")).mid(0, 3), QStringList({"frame:0", "state:2", FrameTimeout}));

    // Why the attempts fail is kept for diagnosis: the close, then the system's reason.
    std::vector<StreamLinkEvent> events;
    std::vector<StreamLinkEvent> refusals;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     for (StreamLinkEvent& e : worker.Thread->TakeLinkEvents()) {
                         if (e.What == StreamLinkEvent::Kind::ConnectFailed)
                             refusals.push_back(e);
                         events.push_back(std::move(e));
                     }
                     return refusals.size() >= 3;
                 },
                 8000),
             "three refused attempts");
    QCOMPARE(events.front().What, StreamLinkEvent::Kind::ServerClosed);
    for (const StreamLinkEvent& refusal : refusals) {
        QCOMPARE(refusal.Failure.What, ConnectFailure::Kind::Refused);
        QCOMPARE(refusal.Text, QStringLiteral("Cannot connect to 127.0.0.1: %1 (%2)")
                                   .arg(SystemErrorText(refusal.Failure.Code))
                                   .arg(refusal.Failure.Code));
    }
    // Pauses of 200 and 400 ms at least lie between three refused attempts.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(refusals[2].Time - refusals[0].Time);
    QVERIFY2(span >= 550ms, qPrintable(QString::number(span.count())));
    QCOMPARE(worker.Log.Count(FrameTimeout), 1);
    QCOMPARE(worker.Log.Count(QStringLiteral("frame:0")), 1);
}

void tst_MJPEGDecoderThread::stallFallsDueByTheClock_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("silent with the connection open") << 0;
    QTest::newRow("silent in the middle of an image") << 1;
    QTest::newRow("the next image trickles in for 4 s") << 2;
}

// Whatever the connection does, the picture goes stale 2 s after the last image: the stall is
// reported by a deadline of 3 s after the server sent that image, on the same connection, and
// the next image that completes is handed over at once.
void tst_MJPEGDecoderThread::stallFallsDueByTheClock()
{
    QFETCH(int, kind);
    const QByteArray first("first image");
    QByteArray second(2000, Qt::Uninitialized);
    for (qsizetype i = 0; i < second.size(); ++i)
        second[i] = char(i * 31);
    std::atomic<std::chrono::steady_clock::rep> firstSent{0};
    std::atomic<bool> stallSeen{false};
    StreamServer server([&](ServerConnection& c) {
        if (c.ReadHead().isEmpty() || !c.Send(StreamHead() + Part(first)))
            return;
        firstSent = std::chrono::steady_clock::now().time_since_epoch().count();
        const QByteArray part = Part(second);
        if (kind == 1) { // the head of the next part and a little of its image, then nothing
            const qsizetype cut = part.indexOf("\r\n\r\n") + 4 + 100;
            c.Send(part.left(cut));
            c.WaitFor([&] { return stallSeen.load(); }, 10s);
            c.Send(part.mid(cut));
        } else if (kind == 2) { // 40 bytes every 80 ms
            for (qsizetype at = 0; at < part.size() && c.Send(part.mid(at, 40)) && c.Wait(80ms); at += 40) {
            }
        }
        c.Wait(20s);
    });
    Worker worker;
    worker.Log.OnEvent = [&](const QString& e) {
        if (e == FrameTimeout)
            stallSeen = true;
    };
    worker.Start(server.Url());
    QVERIFY2(QTest::qWaitFor([&] { return firstSent != 0; }, 5000), "the first image went out");
    const auto sent = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(firstSent.load()));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(sent + 3s - std::chrono::steady_clock::now());
    QVERIFY2(QTest::qWaitFor([&] { return stallSeen.load(); }, int(std::max<qint64>(left.count(), 0))),
             qPrintable(QStringLiteral("no stall within 3 s of the last image: ") + worker.Log.Events.join(u'|')));
    QCOMPARE(server.Connections(), 1);

    const QStringList head{Connecting, QStringLiteral("state:1"), Spawning};
    const QStringList stall{QStringLiteral("frame:0"), QStringLiteral("state:2"), FrameTimeout};
    QStringList expected = head + QStringList{FrameEvent(first)} + stall;
    if (kind != 0)
        expected += QStringList{FrameEvent(second), QStringLiteral("state:1")};
    QVERIFY2(WaitForEvents(worker, expected.size(), 8000), qPrintable(worker.Log.Events.join(u'|')));
    QCOMPARE(worker.Log.Events, expected);
    if (kind != 0)
        QCOMPARE(worker.Log.Frames.last(), second);
}

void tst_MJPEGDecoderThread::lateImagesArePassedOver_data()
{
    QTest::addColumn<int>("gapMs");      // between two images; 0: as fast as the connection takes them
    QTest::addColumn<int>("mostBehind"); // images sent after the one the owner gets, at the most; -1: any
    QTest::newRow("an image every 10 ms") << 10 << 2;
    // Newer images keep coming while older ones are passed over: the newest of those counted
    // is handed over all the same, and no stall is reported.
    QTest::newRow("as fast as the connection takes them, for 2.5 s") << 0 << -1;
}

// An owner that takes 100 ms per image while the camera sends faster: with late images passed
// over, each image handed over is the newest one there, never more than one behind what the
// camera has sent (and one more that may be on its way meanwhile); the pictures keep coming; the
// last is the camera's last.
void tst_MJPEGDecoderThread::lateImagesArePassedOver()
{
    QFETCH(int, gapMs);
    QFETCH(int, mostBehind);
    std::atomic<int> sent{0};
    StreamServer server([&](ServerConnection& c) {
        if (c.ReadHead().isEmpty() || !c.Send(StreamHead()))
            return;
        const auto until = std::chrono::steady_clock::now() + 2500ms;
        for (int i = 0; i < (gapMs > 0 ? 100 : 100000) && std::chrono::steady_clock::now() < until; ++i) {
            if (!c.Send(Part(QByteArray("image ") + QByteArray::number(i) + ' ' + QByteArray(gapMs > 0 ? 0 : 2000, 'p'))))
                return;
            ++sent;
            if (gapMs > 0 && !c.Wait(std::chrono::milliseconds(gapMs)))
                return;
        }
        sent = -sent; // all sent
        c.Wait(20s);
    });
    // Measured as the worker hands an image over (it prepares it right before), on its thread.
    // Declared before the worker, which may still hand an image over while the test ends.
    std::atomic<int> behind{0};
    const auto number = [](const QByteArray& image) { return image.mid(6).split(' ').value(0).toInt(); };
    Worker worker;
    const TStreamProc record = worker.Log.FrameProc();
    worker.Thread = std::make_shared<TMJPEGDecoderThread>(
        [record](pMStream Stream) {
            record(Stream);
            QTest::qSleep(100);
        },
        worker.Log.StateProc(), worker.Log.MessageProc());
    worker.Thread->PrepareProc = [&](pMStream Stream) {
        behind = std::max(behind.load(), std::abs(sent.load()) - 1 - number(*Stream));
    };
    worker.Thread->DropLateImages = true;
    worker.Thread->Connect(server.Url(), QString(), QString());
    worker.Thread->OnTerminate = [&](TMJPEGDecoderThread*) { worker.Log.Ended = true; };
    StartStreamWorker(worker.Thread);
    QVERIFY2(QTest::qWaitFor([&] { return sent < 0 && !worker.Log.Frames.isEmpty() && number(worker.Log.Frames.last()) == -sent - 1; },
                             15000),
             qPrintable(QStringLiteral("%1 sent; %2").arg(sent.load()).arg(worker.Log.Events.join(u'|').left(2000))));
    const int images = -sent;
    QVERIFY2(mostBehind < 0 || behind <= mostBehind, qPrintable(QStringLiteral("%1 images behind").arg(behind.load())));
    QVERIFY2(worker.Log.Frames.size() >= 5 && worker.Log.Frames.size() < images / 2,
             qPrintable(QStringLiteral("%1 of %2 images handed over").arg(worker.Log.Frames.size()).arg(images)));
    QCOMPARE(worker.Log.Count(FrameTimeout), 0);
    QCOMPARE(worker.Thread->SkippedImages() + worker.Log.Frames.size(), images);
}

void tst_MJPEGDecoderThread::digest_data()
{
    QTest::addColumn<QByteArray>("serverPassword");
    QTest::addColumn<QByteArray>("qop");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("valid credentials") << QByteArray("s3cret") << QByteArray("\"auth\"") << true;
    QTest::newRow("qop offers auth and auth-int") << QByteArray("s3cret") << QByteArray("\"auth,auth-int\"") << true;
    QTest::newRow("refused credentials") << QByteArray("other") << QByteArray("\"auth\"") << false;
}

void tst_MJPEGDecoderThread::digest()
{
    QFETCH(QByteArray, serverPassword);
    QFETCH(QByteArray, qop);
    QFETCH(bool, accepted);
    const QList<QByteArray> images{"first image", "second image", "third image"};
    DigestOutcome outcome;
    StreamServer server(DigestCamera(serverPassword, qop, images, outcome));
    Worker worker;
    worker.Start(server.Url(QStringLiteral("/stream")), QStringLiteral("operator"), QStringLiteral("s3cret"));
    if (accepted) {
        QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Frames.size() == images.size(); }, 5000),
                 qPrintable(worker.Log.Events.join(u'|')));
        QCOMPARE(worker.Log.Frames, images); // the first image too
        QVERIFY2(outcome.ClosedAfter401, "the worker closed the 401 connection itself");
        QCOMPARE(server.Connections(), 2);
        QCOMPARE(outcome.GoodRequests.load(), 1);
        QVERIFY2(QTest::qWaitFor([&] { return outcome.ExtraChecked.load(); }, 5000), "server looked for a second request");
        QVERIFY2(outcome.ExtraBytes.isEmpty(), "one request per connection, no plain second request");
        QVERIFY(worker.Stop());
        const QList<QByteArray> requests = server.Requests();
        QVERIFY(!requests[0].contains("Authorization"));
        QVERIFY(requests[1].startsWith("GET /stream HTTP/1.1\r\nHost: 127.0.0.1:"));
    } else {
        // The challenge is answered at once; refusals of the answer are retried with growing
        // pauses, not in a tight loop.
        QVERIFY2(QTest::qWaitFor([&] { return server.Connections() >= 4; }, 5000), "four connections");
        QVERIFY(worker.Stop());
        QVERIFY2(AcceptGap(server, 0) < 180, qPrintable(QString::number(AcceptGap(server, 0))));
        QVERIFY2(AcceptGap(server, 1) >= 180, qPrintable(QString::number(AcceptGap(server, 1))));
        QVERIFY2(AcceptGap(server, 2) >= 380, qPrintable(QString::number(AcceptGap(server, 2))));
        QVERIFY(worker.Log.Frames.isEmpty());
    }
}

void tst_MJPEGDecoderThread::retryPauseGrowsAndResets()
{
    // Connections 0-2 and 4-5 are closed at once (the head read fails); 3 streams for a moment.
    StreamServer server([](ServerConnection& c) {
        if (c.ReadHead().isEmpty() || c.Index() != 3)
            return;
        c.Send(StreamHead() + Part("img"));
        c.Wait(100ms);
    });
    Worker worker;
    worker.Start(server.Url());
    QVERIFY2(QTest::qWaitFor([&] { return server.Connections() >= 6; }, 8000), "six connection attempts");
    const auto times = server.AcceptTimes();
    QVERIFY(worker.Stop());
    const auto gap = [&](int i) { return std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 1] - times[i]); };
    const auto gaps = [&] {
        QStringList ms;
        for (int i = 0; i + 1 < int(times.size()); ++i)
            ms.append(QString::number(gap(i).count()));
        return ms.join(u' ');
    };
    // The pauses and their order are the policy's (tst_streampolicy): here the worker waits them
    // out, 200, 400 and 800 ms after the connections without an image, and after the good one
    // 200 ms again, not the 1600 ms it would have grown to. A busy machine only adds to a gap.
    QVERIFY2(gap(0) >= 200ms && gap(1) >= 400ms && gap(2) >= 800ms, qPrintable(gaps()));
    QVERIFY2(gap(4) >= 200ms && gap(4) < 1600ms, qPrintable(gaps()));
    QCOMPARE(worker.Log.Frames.size(), 1);
}

void tst_MJPEGDecoderThread::oversizedPartIsBadFrame()
{
    const QByteArray body = "--frame\r\nContent-Length: 70000000\r\n\r\nnot that much\r\n" + Part("END");
    StreamServer server(Serves(StreamHead(), body));
    Worker worker;
    worker.Start(server.Url());
    QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Frames.size() == 1; }, 5000), qPrintable(worker.Log.Events.join(u'|')));
    QCOMPARE(worker.Log.Frames.first(), QByteArray("END"));
    QVERIFY(worker.Log.Count(BadFrame) >= 1);
}

void tst_MJPEGDecoderThread::failingErrorReportEndsWorker()
{
    // The peer closes after the head: the header error's report fails, which ends the worker.
    StreamServer server([](ServerConnection& c) {
        if (!c.ReadHead().isEmpty() && c.Send(StreamHead()))
            c.Wait(300ms); // then close while the worker waits for a line
    });
    Worker worker;
    const TMessageProc record = worker.Log.MessageProc();
    worker.Thread = std::make_shared<TMJPEGDecoderThread>(
        worker.Log.FrameProc(), worker.Log.StateProc(), [record](bool Error, const QString& Msg) {
            record(Error, Msg);
            if (Msg == QStringLiteral("MJPEG-Decoder header exception"))
                throw Exception(QStringLiteral("handler failed"));
        });
    worker.Thread->Connect(server.Url(), QString(), QString());
    worker.Thread->OnTerminate = [&](TMJPEGDecoderThread*) { worker.Log.Ended = true; };
    StartStreamWorker(worker.Thread);
    QVERIFY2(QTest::qWaitFor([&] { return worker.Log.Ended; }, 5000), "the worker ended by itself");
    QCOMPARE(worker.Log.From(HeaderException),
             QStringList({HeaderException, QStringLiteral("error:MJPEG-Decoder thread exception"),
                          QStringLiteral("frame:0"), QStringLiteral("state:0")}));
    QCOMPARE(server.Connections(), 1);
}

// A connection whose exchange fails in a way the worker does not know (here: the owner's
// callback throws something that is no exception of the program's) is still told why.
void tst_MJPEGDecoderThread::failureOfAnyKindIsRecorded()
{
    StreamServer server([](ServerConnection& c) { c.WaitForPeerClose(5s); });
    Worker worker;
    const TMessageProc record = worker.Log.MessageProc();
    int calls = 0;
    worker.Thread = std::make_shared<TMJPEGDecoderThread>(
        worker.Log.FrameProc(), worker.Log.StateProc(), [record, &calls](bool Error, const QString& Msg) {
            record(Error, Msg);
            if (Msg == QStringLiteral("Connected, sending request") && ++calls <= 2) {
                if (calls == 1)
                    throw std::runtime_error("the owner gave up");
                throw 42;
            }
        });
    worker.Thread->Connect(server.Url(), QString(), QString());
    worker.Thread->OnTerminate = [&](TMJPEGDecoderThread*) { worker.Log.Ended = true; };
    StartStreamWorker(worker.Thread);
    QStringList texts;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     for (const StreamLinkEvent& e : worker.Thread->TakeLinkEvents())
                         if (e.What == StreamLinkEvent::Kind::Dropped)
                             texts.append(e.Text);
                     return texts.size() >= 2;
                 },
                 5000),
             qPrintable(texts.join(u'|')));
    QCOMPARE(texts.mid(0, 2), QStringList({"the request failed: the owner gave up", "the request failed: an unknown failure"}));
}

QTEST_GUILESS_MAIN(tst_MJPEGDecoderThread)
#include "tst_mjpegdecoderthread.moc"

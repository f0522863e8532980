// The stream worker against scripted loopback camera servers: how it cuts a stream into images,
// what it reports and in which order, stalls, reconnects and their pauses, Digest
// authentication, and stopping.
#include "camera/MJPEGDecoderThread.h"
#include "platform/core/Exception.h"
#include "tests/support/StreamServer.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

namespace {

// These are whole entries of ReportLog's event list, prefix included. The tests compare them as
// complete strings, so they must match the worker's wording to the letter.
const QString Connecting = QStringLiteral("message:Connected, sending request");
const QString Spawning = QStringLiteral("message:Request sent, spawning decoder thread");
const QString FrameTimeout = QStringLiteral("error:MJPEG-Decoder frame timeout");
const QString HeaderException = QStringLiteral("error:MJPEG-Decoder header exception");
const QString BadFrame = QStringLiteral("error:MJPEG-Decoder bad frame exception");

QString FrameEvent(const QByteArray& data)
{
    // Only the size goes into the event, so images that a test wants to tell apart in the event
    // list need different lengths. "frame:0" is the entry for a report without image data.
    return QStringLiteral("frame:%1").arg(data.size());
}

// Binary image bytes: every byte value, and runs that look like empty lines and header lines.
QByteArray TrickyImage()
{
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data.append(char(i));
    // These 45 bytes follow the 256 byte values, which makes 301 in all. A reader that searched
    // the image for line ends would meet a false header block here; only reading by count brings
    // the image through whole.
    data += "\r\n\r\nContent-Length: 99\r\n\r\n\n\ncontent-length:7\n";
    return data;
}

// A worker with its report log, stopped and waited for when it goes.
struct Worker {
    // Declared before Thread and so destroyed after it, because the worker's callbacks and its end
    // handler write into this log.
    ReportLog Log;
    std::shared_ptr<TMJPEGDecoderThread> Thread;

    Worker() = default;
    // The end handler set in Start holds this object's address, so a copy would leave it pointing
    // at the wrong log.
    Worker(const Worker&) = delete;
    ~Worker() { Stop(); }

    // Resume comes last, so that the address, the credentials and the end handler are all in place
    // before the worker runs. A worker that ended before OnTerminate was set would leave Stop
    // waiting for its full 5 s.
    void Start(const QString& url, const QString& user = QString(), const QString& pass = QString())
    {
        Thread = std::make_shared<TMJPEGDecoderThread>(Log.FrameProc(), Log.StateProc(), Log.MessageProc());
        Thread->Connect(url, user, pass);
        Thread->OnTerminate = [this](TMJPEGDecoderThread*) { Log.Ended = true; };
        Thread->Resume();
    }

    // Asks the worker to end and waits for the end handler to set Log.Ended. The result is false
    // if that takes more than 5 s, yet the thread object is let go either way. A second call finds
    // no thread and returns true, so the destructor may follow an explicit Stop, and a test that
    // fails midway still stops its worker.
    bool Stop()
    {
        if (!Thread)
            return true;
        Thread->SetActive(false);
        const bool ended = WaitUntil([this] { return Log.Ended; }, 5s);
        Thread.reset();
        return ended;
    }
};

// Serves a stream head and then the given body on the first connection, and holds it open.
StreamServer::Script Serves(QByteArray head, QByteArray body, int piece = 0)
{
    // The captures are copies because the script runs on the server after Serves has returned. An
    // empty head means that no request came, and then nothing is sent. The long wait at the end
    // keeps the connection open, so a test does not see a close it did not ask for.
    return [head, body, piece](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send(head + body, piece);
        c.Wait(20s);
    };
}

// Takes the fields of the Digest answer out of a request, with names in lower case and quotes
// removed. A request without that header gives an empty map, whose lookups all yield empty values,
// so the camera treats it as not valid.
QMap<QByteArray, QByteArray> DigestFields(const QByteArray& request)
{
    QMap<QByteArray, QByteArray> fields;
    const qsizetype at = request.indexOf("Authorization: Digest ");
    if (at < 0)
        return fields;
    const qsizetype end = request.indexOf("\r\n", at);
    // 22 is the length of "Authorization: Digest ", so the text starts at the first field and
    // stops before the line end.
    const QString line = QString::fromLatin1(request.mid(at + 22, end - at - 22));
    // The quoted form is tried first, so a comma inside quotes does not end the value: uri="/a,b"
    // stays whole, while nc=00000001 ends at the next comma.
    static const QRegularExpression field(QStringLiteral("([A-Za-z]+)=(\"[^\"]*\"|[^,]*)"));
    for (auto it = field.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        QByteArray value = m.captured(2).toLatin1();
        if (value.startsWith('"'))
            value = value.mid(1, value.size() - 2);
        fields[m.captured(1).toLatin1().toLower()] = value;
    }
    return fields;
}

// Digest hashes the hex text of the inner hashes, not their raw 16 bytes, so the result is handed
// back as lower-case hex.
QByteArray Md5(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// A camera that demands Digest authentication (realm "cam", nonce "n0nce") for user "operator"
// with the given password, and streams the images to a request that carries a valid answer.
struct DigestOutcome {
    // Raised before the images are sent, so a test that has received them finds the request
    // already counted.
    std::atomic<int> GoodRequests{0};
    std::atomic<bool> ClosedAfter401{false};
    QByteArray ExtraBytes; // written before ExtraChecked is set
    // Guards ExtraBytes, which is no atomic: a test must see this flag true before it looks at the
    // bytes.
    std::atomic<bool> ExtraChecked{false};
};

// The script keeps a reference to outcome, so the caller must declare outcome before the server
// and thereby let it outlive every connection. The password and the images are copied.
StreamServer::Script DigestCamera(QByteArray password, QList<QByteArray> images, DigestOutcome& outcome)
{
    return [=, &outcome](ServerConnection& c) {
        const QByteArray request = c.ReadHead();
        if (request.isEmpty())
            return;
        const auto f = DigestFields(request);
        const QByteArray target = request.split(' ').value(1);
        // Works out the answer as Digest with qop "auth" defines it: the hash of user, realm and
        // password, then the nonce, the two counter fields and "auth", then the hash of method and
        // address, all joined by colons.
        const QByteArray ha1 = Md5("operator:" + f.value("realm") + ':' + password);
        const QByteArray ha2 = Md5("GET:" + f.value("uri"));
        const QByteArray expected = Md5(ha1 + ':' + f.value("nonce") + ':' + f.value("nc") + ':' + f.value("cnonce") +
                                        ":auth:" + ha2);
        // The hashes above take realm, nonce and uri from the request itself, so a matching
        // response alone would also accept an answer made for another realm or address. These
        // comparisons tie it to this camera's challenge and to the target on the request line.
        const bool valid = f.value("username") == "operator" && f.value("realm") == "cam" &&
                           f.value("nonce") == "n0nce" && f.value("uri") == target && f.value("response") == expected;
        if (!valid) {
            // The answer has no body and does not announce a close, so the close that is recorded
            // next is the worker's own doing.
            c.Send("HTTP/1.1 401 Unauthorized\r\n"
                   "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", opaque=\"0pq\"\r\n"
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

class tst_StreamWorker : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, when the locals of the test
    // are gone. A worker still alive by then was kept by something other than its test.
    void cleanup();
    void requestLines_data();
    void requestLines();
    void cutting_data();
    void cutting();
    void goodHeadReportsAndStopWakesRead();
    void headWithoutContentType();
    void stallsAndSilence();
    void digest_data();
    void digest();
    void retryPauseGrowsAndResets();
    void oversizedPartIsBadFrame();
    void failingErrorReportEndsWorker();
};

void tst_StreamWorker::cleanup()
{
    QVERIFY2(WaitUntil([] { return LiveStreamWorkers() == 0; }, 6s), "every worker of the test was released");
}

void tst_StreamWorker::requestLines_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("hostLine");
    QTest::newRow("host and port, no path") << "http://127.0.0.1:7777" << "/" << "Host: 127.0.0.1:7777";
    // The query belongs to the path sent to the camera, the fragment does not.
    QTest::newRow("port 80 is not written") << "http://127.0.0.1/a/b.mjpg?x=1#top" << "/a/b.mjpg?x=1"
                                            << "Host: 127.0.0.1";
    QTest::newRow("IPv6 host in brackets") << "http://[::1]:8080/s" << "/s" << "Host: [::1]:8080";
}

void tst_StreamWorker::requestLines()
{
    QFETCH(QString, url);
    QFETCH(QString, path);
    QFETCH(QString, hostLine);
    ReportLog log;
    TMJPEGDecoderThread worker(log.FrameProc(), log.StateProc(), log.MessageProc());
    // The worker is never resumed and no server is set up: Connect alone has to settle the path
    // and the host line.
    worker.Connect(url, QString(), QString());
    QCOMPARE(worker.Path(), path);
    QCOMPARE(worker.HostLine(), hostLine);
}

void tst_StreamWorker::cutting_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("piece");
    QTest::addColumn<QList<QByteArray>>("frames");

    const QByteArray a = TrickyImage();
    const QByteArray b("second image");
    const QByteArray end("END");
    const QByteArray two = Part(a) + Part(b);

    QTest::newRow("two images back to back") << two << false << 0 << QList<QByteArray>{a, b};
    QTest::newRow("two images in small sends") << two << false << 5 << QList<QByteArray>{a, b};
    QTest::newRow("LF-only line ends") << Part(a, "\n") + Part(b, "\n") << false << 0 << QList<QByteArray>{a, b};
    QTest::newRow("padded length value") << QByteArray("--frame\r\n   Content-Length:    3   \r\n\r\nEND\r\n") << false
                                         << 0 << QList<QByteArray>{end};
    QTest::newRow("length line in capitals") << QByteArray("--frame\r\nCONTENT-LENGTH: 3\r\n\r\nEND\r\n") << false << 0
                                             << QList<QByteArray>{end};
    // "skipped" is exactly 7 bytes long, so a reader that accepts a faulty length as 7 delivers it
    // as an image ahead of "END" and the row fails.
    const auto ignored = [&](const QByteArray& lengthLine) {
        return "--frame\r\n" + lengthLine + "\r\n\r\nskipped\r\n" + Part(end);
    };
    QTest::newRow("blank before the colon does not count")
        << ignored("Content-Length : 7") << false << 0 << QList<QByteArray>{end};
    QTest::newRow("non-numeric length") << ignored("Content-Length: seven") << false << 0 << QList<QByteArray>{end};
    QTest::newRow("zero length") << ignored("Content-Length: 0") << false << 0 << QList<QByteArray>{end};
    QTest::newRow("negative length") << ignored("Content-Length: -7") << false << 0 << QList<QByteArray>{end};
    // 4294967303 is 2^32 + 7, so a length cut down to 32 bits would become 7 and pass "skipped"
    // off as an image.
    QTest::newRow("length beyond 32 bits") << ignored("Content-Length: 4294967303") << false << 0
                                           << QList<QByteArray>{end};

    // Chunk boundaries inside the boundary line, inside "Content-Length", inside the value,
    // between CR and LF, inside the image and right after it.
    std::vector<int> cuts = {3, 20, 40, 47, 49, 56, 57, 58, 100, 200, 300};
    QTest::newRow("chunked, cut inside lines and images") << Chunked(two, cuts) << true << 0
                                                          << QList<QByteArray>{a, b};
    // A cut after each byte but the last leaves chunks of one byte. The sends of 7 bytes then do
    // not line up with the chunks, so the chunk framing itself arrives in fragments too.
    std::vector<int> every;
    for (int i = 1; i < two.size(); i += 1)
        every.push_back(i);
    QTest::newRow("chunked, one byte per chunk, small sends") << Chunked(two, every) << true << 7
                                                              << QList<QByteArray>{a, b};
}

void tst_StreamWorker::cutting()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, chunked);
    QFETCH(int, piece);
    QFETCH(QList<QByteArray>, frames);
    // The server is declared before the worker, so the worker is stopped first when the test ends,
    // also after a failed check.
    StreamServer server(Serves(StreamHead(chunked), body, piece));
    Worker worker;
    worker.Start(server.Url());
    // The wait ends at the expected count or above it, so a surplus image shows up as a difference
    // in the comparison below and not as a time-out.
    QVERIFY2(WaitUntil([&] { return worker.Log.Frames.size() >= frames.size(); }),
             qPrintable(QStringLiteral("waited for %1 images; events: %2")
                            .arg(frames.size())
                            .arg(worker.Log.Events.join(QStringLiteral(" | ")))));
    ProcessEventsFor(50ms); // room for an image too many
    QCOMPARE(worker.Log.Frames, frames);
    // The server holds the connection open, so a header exception here would mean that the worker
    // lost its place in the stream.
    QCOMPARE(worker.Log.Count(HeaderException), 0);
    QVERIFY(worker.Stop());
}

void tst_StreamWorker::goodHeadReportsAndStopWakesRead()
{
    const QByteArray image("jpeg bytes");
    StreamServer server(Serves(StreamHead(), Part(image)));
    Worker worker;
    worker.Start(server.Url(QStringLiteral("/cam/x.mjpg?res=low#frag")));
    QVERIFY2(WaitUntil([&] { return worker.Log.Frames.size() == 1; }), "the image arrived");
    // The worker now waits on a silent connection; a stop wakes it long before the read time-out.
    worker.Thread->SetActive(false);
    // The limit of 3 s is below the 5 s read time-out, so a worker that merely sat out its read
    // would fail here.
    QVERIFY2(WaitUntil([&] { return worker.Log.Ended; }, 3s), "the stop ended the worker");
    // The order matters: the state turns to 1 before the request is reported as sent, and at the
    // stop the picture is cleared with "frame:0" before the state goes to 0.
    QCOMPARE(worker.Log.Events,
             QStringList({Connecting, QStringLiteral("state:1"), Spawning, FrameEvent(image), QStringLiteral("frame:0"),
                          QStringLiteral("state:0")}));
    // The whole request is compared, so a further header line, a lost query or a fragment that is
    // sent along makes this fail.
    QCOMPARE(server.Requests(), QList<QByteArray>{QByteArray("GET /cam/x.mjpg?res=low HTTP/1.1\r\nHost: 127.0.0.1:") +
                                                  QByteArray::number(server.Port()) + "\r\n\r\n"});
}

void tst_StreamWorker::headWithoutContentType()
{
    StreamServer server([](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send("HTTP/1.1 200 OK\r\nServer: probe\r\n\r\n");
        c.WaitForPeerClose(5s);
    });
    Worker worker;
    worker.Start(server.Url());
    // Each round logs three events, so two rounds make six. The second Connecting is only the
    // fourth event, which is why the size is checked as well.
    QVERIFY2(WaitUntil([&] { return worker.Log.Count(Connecting) >= 2 && worker.Log.Events.size() >= 6; }),
             "the worker reconnected after the bad head");
    const QString invalid = QStringLiteral("error:MJPEG-Decoder Invalid content type received from server: ");
    // Only the first six events are compared, because the worker goes on reconnecting and may have
    // begun a third round.
    QCOMPARE(worker.Log.Events.mid(0, 6),
             QStringList({Connecting, invalid, QStringLiteral("error:HTTP/1.1 200 OK\r\nServer: probe\r\n"), Connecting,
                          invalid,
                          // The response-head lines pile up over the worker's life.
                          QStringLiteral("error:HTTP/1.1 200 OK\r\nServer: probe\r\nHTTP/1.1 200 OK\r\nServer: probe\r\n")}));
}

// Three cameras at once, since each case waits out the 5 s read time-out or a 3 s gap.
void tst_StreamWorker::stallsAndSilence()
{
    // The lengths 9, 10 and 11 differ on purpose, so that the size in each frame event tells which
    // image it was.
    const QByteArray i1("image one"), i2("image two!"), i3("image three");

    // A 404 that still names a content type, then silence.
    StreamServer notFound([](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n");
        c.Wait(20s);
    });
    // One image every 3 seconds.
    StreamServer slow([&](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send(StreamHead() + Part(i1));
        // Longer than the stall time, which the policy tests hold below 2.5 s, and shorter than
        // the 5 s read time-out: the picture goes stale while the connection lives on.
        c.Wait(3s);
        c.Send(Part(i2));
        c.Wait(3s);
        c.Send(Part(i3));
        c.Wait(20s);
    });
    // Silence after one image; the peer closes once the worker has reported the stall.
    std::atomic<bool> stallSeen{false};
    StreamServer silent([&](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        // The connection after the close gets a head and no image, so the expected log ends with
        // the reconnect's own three events.
        if (c.Index() > 0) {
            c.Send(StreamHead());
            c.Wait(20s);
            return;
        }
        c.Send(StreamHead() + Part(i1));
        // Returning from the script closes the connection. Waiting for the stall report first
        // fixes the order of the log: the stall, then the header exception, then the new
        // connection.
        c.WaitFor([&] { return stallSeen.load(); }, 15s);
    });

    Worker w404, wSlow, wSilent;
    // Set before the worker starts, so that the stall report cannot slip past it.
    wSilent.Log.OnEvent = [&](const QString& e) {
        if (e == FrameTimeout)
            stallSeen = true;
    };
    w404.Start(notFound.Url());
    wSlow.Start(slow.Url());
    wSilent.Start(silent.Url());
    const QStringList head{Connecting, QStringLiteral("state:1"), Spawning};
    const QStringList stall{QStringLiteral("frame:0"), QStringLiteral("state:2"), FrameTimeout};
    const QStringList expect404 = head + stall;
    // After a stall the next image is reported first and "state:1" follows it, so the picture is
    // there when the state says that images flow again.
    const QStringList expectSlow = head + QStringList{FrameEvent(i1)} + stall + QStringList{FrameEvent(i2), "state:1"} +
                                   stall + QStringList{FrameEvent(i3), "state:1"};
    const QStringList expectSilent = head + QStringList{FrameEvent(i1)} + stall + QStringList{HeaderException} + head;

    // The logs are compared as soon as all three are long enough, since the silence after the slow
    // camera's last image would bring another stall report.
    QVERIFY2(WaitUntil(
                 [&] {
                     return w404.Log.Events.size() >= expect404.size() && wSlow.Log.Events.size() >= expectSlow.size() &&
                            wSilent.Log.Events.size() >= expectSilent.size();
                 },
                 15s),
             qPrintable(QStringLiteral("404: %1\nslow: %2\nsilent: %3")
                            .arg(w404.Log.Events.join(u'|'), wSlow.Log.Events.join(u'|'), wSilent.Log.Events.join(u'|'))));
    QCOMPARE(w404.Log.Events, expect404);
    QCOMPARE(wSlow.Log.Events, expectSlow);
    QCOMPARE(wSilent.Log.Events, expectSilent);
    QCOMPARE(silent.Connections(), 2);
}

void tst_StreamWorker::digest_data()
{
    QTest::addColumn<QByteArray>("serverPassword");
    // The worker always logs in with "s3cret"; the password the camera expects is what decides
    // whether it is accepted.
    QTest::addColumn<bool>("accepted");
    QTest::newRow("valid credentials") << QByteArray("s3cret") << true;
    QTest::newRow("refused credentials") << QByteArray("other") << false;
}

void tst_StreamWorker::digest()
{
    QFETCH(QByteArray, serverPassword);
    QFETCH(bool, accepted);
    const QList<QByteArray> images{"first image", "second image", "third image"};
    DigestOutcome outcome;
    StreamServer server(DigestCamera(serverPassword, images, outcome));
    Worker worker;
    worker.Start(server.Url(QStringLiteral("/stream")), QStringLiteral("operator"), QStringLiteral("s3cret"));
    if (accepted) {
        QVERIFY2(WaitUntil([&] { return worker.Log.Frames.size() == images.size(); }),
                 qPrintable(worker.Log.Events.join(u'|')));
        QCOMPARE(worker.Log.Frames, images); // the first image too
        QVERIFY2(outcome.ClosedAfter401, "the worker closed the 401 connection itself");
        // One connection for the challenge and one for the answer; more would mean that a valid
        // answer was not taken the first time.
        QCOMPARE(server.Connections(), 2);
        QCOMPARE(outcome.GoodRequests.load(), 1);
        // Once this flag is seen, the camera has finished its 300 ms of listening, and only then
        // may ExtraBytes be read.
        QVERIFY2(WaitUntil([&] { return outcome.ExtraChecked.load(); }), "server looked for a second request");
        QVERIFY2(outcome.ExtraBytes.isEmpty(), "one request per connection, no plain second request");
        QVERIFY(worker.Stop());
        const QList<QByteArray> requests = server.Requests();
        // The first request must not carry credentials: the worker has no nonce to answer before
        // the challenge arrives.
        QVERIFY(!requests[0].contains("Authorization"));
        QVERIFY(requests[1].startsWith("GET /stream HTTP/1.1\r\nHost: 127.0.0.1:"));
    } else {
        // Refused answers are retried with pauses, not in a tight loop.
        ProcessEventsFor(1500ms);
        const int connections = server.Connections();
        // By the pauses of the policy tests, 0, 0, 200 and 400 ms and then 800 ms, the attempts
        // start at about 0, 0, 200, 600 and 1400 ms. That makes five within the 1500 ms, and the
        // range leaves room for a slow or busy machine.
        QVERIFY2(connections >= 3 && connections <= 8, qPrintable(QString::number(connections)));
        QVERIFY(worker.Log.Frames.isEmpty());
    }
}

void tst_StreamWorker::retryPauseGrowsAndResets()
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
    // Six connections are needed because gap(4) runs from the fifth to the sixth.
    QVERIFY2(WaitUntil([&] { return server.Connections() >= 6; }, 8s), "six connection attempts");
    const auto times = server.AcceptTimes();
    QVERIFY(worker.Stop());
    const auto gap = [&](int i) { return std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 1] - times[i]); };
    // 200, 400, 800 ms after failures; after the good connection the pause is short again.
    QVERIFY2(gap(0) >= 100ms && gap(1) > gap(0) && gap(2) > gap(1), "the pause grows");
    // gap(3) is left out, as it includes the 100 ms of streaming. The image makes the first retry
    // immediate, so gap(4) is the first real pause after it, about 200 ms against the 800 ms of
    // gap(2).
    QVERIFY2(gap(4) < gap(2), "the pause is short again after a success");
    QCOMPARE(worker.Log.Frames.size(), 1);
}

void tst_StreamWorker::oversizedPartIsBadFrame()
{
    // The length is far beyond what is sent. A worker that waited for that many bytes would
    // swallow the part with "END", so receiving it shows that the stream was read on from behind
    // the refused part.
    const QByteArray body = "--frame\r\nContent-Length: 70000000\r\n\r\nnot that much\r\n" + Part("END");
    StreamServer server(Serves(StreamHead(), body));
    Worker worker;
    worker.Start(server.Url());
    QVERIFY2(WaitUntil([&] { return worker.Log.Frames.size() == 1; }), qPrintable(worker.Log.Events.join(u'|')));
    QCOMPARE(worker.Log.Frames.first(), QByteArray("END"));
    QVERIFY(worker.Log.Count(BadFrame) >= 1);
}

void tst_StreamWorker::failingErrorReportEndsWorker()
{
    // The peer closes after the head: the header error's report fails, which ends the worker.
    StreamServer server([](ServerConnection& c) {
        if (!c.ReadHead().isEmpty() && c.Send(StreamHead()))
            c.Wait(300ms); // then close while the worker waits for a line
    });
    // Built by hand and not through Start, because the message handler has to throw. The log and
    // the destructor of Worker still serve as usual.
    Worker worker;
    const TMessageProc record = worker.Log.MessageProc();
    worker.Thread = std::make_shared<TMJPEGDecoderThread>(
        worker.Log.FrameProc(), worker.Log.StateProc(), [record](bool Error, const QString& Msg) {
            // Recorded before the throw, so the report that fails is in the log as well.
            record(Error, Msg);
            if (Msg == QStringLiteral("MJPEG-Decoder header exception"))
                throw Exception(QStringLiteral("handler failed"));
        });
    worker.Thread->Connect(server.Url(), QString(), QString());
    worker.Thread->OnTerminate = [&](TMJPEGDecoderThread*) { worker.Log.Ended = true; };
    worker.Thread->Resume();
    QVERIFY2(WaitUntil([&] { return worker.Log.Ended; }), "the worker ended by itself");
    // The failed report leads to a thread exception report, and the closing pair "frame:0" and
    // "state:0" still comes, so a listener is not left showing an old picture.
    QCOMPARE(worker.Log.From(HeaderException),
             QStringList({HeaderException, QStringLiteral("error:MJPEG-Decoder thread exception"),
                          QStringLiteral("frame:0"), QStringLiteral("state:0")}));
    // A header exception normally leads to a reconnect, as in stallsAndSilence; a single
    // connection shows that the failed report ended the worker instead.
    QCOMPARE(server.Connections(), 1);
}

QTEST_GUILESS_MAIN(tst_StreamWorker)
#include "tst_streamworker.moc"

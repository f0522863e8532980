// The camera view's line of why it has no picture: what each run of the stream's reports makes
// of it, and each line as the real stream client brings it about against loopback cameras
// (a refused port, a password, an error page, silence, a camera that never answers).
#include "camera/CameraStatus.h"
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"
#include "tools/httpauth/DigestVerifier.h"

#include <QTest>

namespace {

// Tests the camera view's one-line status text in two table-driven ways. In the first, Feed()
// turns words into reports on a CameraStatusLine and the text left after the last word is
// compared. In the second, a TMJPEGDecoder connects to a loopback port that plays one Camera
// behaviour, and the texts it passes to OnStatus are compared in order. The handler must be set
// before Connect(), since the "Connecting to" text is expected first. After each row cleanup()
// waits until no stream worker is left, so one row's worker cannot run on into the next.
const QString Url = QStringLiteral("http://127.0.0.1:7777");

// Feeds the line one report per word: picture, blank (an empty frame), connected, timeout,
// ended (disconnected), refused, unreachable, unresolved, 401, 404, closed, dropped; late (0.8 s
// by the stamps), behind (late, how far unknown), live, jumped (to live).
void Feed(CameraStatusLine& line, const QString& word)
{
    // The probe text appears in no expected line, so a status line that showed it would fail its
    // row. The last member is the delay, left unknown here; the word "late" builds its own event
    // because it needs 0.8.
    const auto link = [&](StreamLinkEvent::Kind kind, const ConnectFailure& failure = {}, const QString& status = QString()) {
        line.Link(StreamLinkEvent{kind, QStringLiteral("text for the probe"), {}, failure, status, std::nullopt});
    };
    // The number is the same for each failure, so the rows differ only by the kind and the
    // system's words.
    const auto failed = [&](ConnectFailure::Kind kind, const QString& words) {
        link(StreamLinkEvent::Kind::ConnectFailed, ConnectFailure{kind, 1, words});
    };
    // Words must match exactly. An unknown one fails the row, but QFAIL leaves only this function,
    // and lines() goes on to its next word.
    if (word == u"picture")
        line.Frame(true);
    else if (word == u"blank")
        line.Frame(false);
    else if (word == u"connected")
        line.State(StateConnected);
    else if (word == u"timeout")
        line.State(StateTimeOut);
    else if (word == u"ended")
        line.State(StateDisconnected);
    else if (word == u"refused")
        failed(ConnectFailure::Kind::Refused, QStringLiteral("Connection refused"));
    else if (word == u"unreachable")
        failed(ConnectFailure::Kind::Unreachable, QStringLiteral("No route to host"));
    else if (word == u"unresolved")
        failed(ConnectFailure::Kind::NotFound, QStringLiteral("Name or service not known"));
    else if (word == u"401")
        link(StreamLinkEvent::Kind::CredentialsRefused, {}, QStringLiteral("401 Unauthorized"));
    else if (word == u"404")
        link(StreamLinkEvent::Kind::ErrorStatus, {}, QStringLiteral("404 Not Found"));
    else if (word == u"closed")
        link(StreamLinkEvent::Kind::ServerClosed);
    else if (word == u"dropped")
        link(StreamLinkEvent::Kind::Dropped);
    else if (word == u"late")
        line.Link(StreamLinkEvent{StreamLinkEvent::Kind::Late, QStringLiteral("text for the probe"), {}, {}, {}, 0.8});
    else if (word == u"behind")
        link(StreamLinkEvent::Kind::Late);
    else if (word == u"live")
        link(StreamLinkEvent::Kind::Live);
    else if (word == u"jumped")
        link(StreamLinkEvent::Kind::JumpedToLive);
    else
        QFAIL(qPrintable(QStringLiteral("no such report: ") + word));
}

// What a camera on loopback does, one row of the real-client table each.
enum class Camera { Refuses, AsksPassword, ErrorPage, SilentAfterPicture, NeverAnswers };

// Gives the server side of one behaviour. The lambdas capture nothing, so a script can outlive
// this call. Refuses gets an empty script, because the test starts no server for it.
StreamServer::Script CameraScript(Camera kind)
{
    switch (kind) {
    case Camera::AsksPassword:
        return [](ServerConnection& c) {
            const QByteArray request = c.ReadHead();
            // Realm and nonce are the ones the 401 below hands out, so the check is made against
            // this very challenge.
            const httpauth::DigestExpectation expected{"operator", "s3cret", "cam", "GET", "/",
                                                       [](const QByteArray& nonce) { return nonce == "n0nce"; }, {}};
            if (request.isEmpty() || httpauth::VerifyDigest(httpauth::AuthorizationValue(request), expected))
                return; // never: the window has no password
            // A length of 0 completes the reply at its head: the client has no body to wait for.
            c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\"\r\n"
                   "Content-Length: 0\r\n\r\n");
            c.WaitForPeerClose(5s);
        };
    case Camera::ErrorPage:
        return [](ServerConnection& c) {
            // No length is given and the connection stays open, so the body never ends. The status
            // line has to come from the reply's head, not from the connection closing.
            if (!c.ReadHead().isEmpty() && c.Send("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n"))
                c.WaitForPeerClose(20s);
        };
    case Camera::SilentAfterPicture:
        return [](ServerConnection& c) {
            // Head and one whole picture go out together, then nothing. The connection is held
            // open so that the client meets silence and not a disconnection.
            if (!c.ReadHead().isEmpty() && c.Send(StreamHead() + Part(MakeJpeg(16, 16, Qt::red, Qt::red))))
                c.WaitForPeerClose(20s);
        };
    case Camera::NeverAnswers:
        // The connection is accepted but no byte is ever sent back, not even a status.
        return [](ServerConnection& c) { c.WaitForPeerClose(20s); };
    case Camera::Refuses:
        break;
    }
    return {};
}

} // namespace

// Qt Test finds these slots by name: a _data slot fills the table for the test it is named after,
// and cleanup() runs after each row, failed ones included.
class tst_CameraStatus : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void lines_data();
    void lines();
    void throughTheStreamClient_data();
    void throughTheStreamClient();
};

void tst_CameraStatus::cleanup()
{
    // qWaitFor keeps the event loop running while it polls, so events queued for this thread are
    // still delivered. A worker still alive after 6 s fails the row.
    QVERIFY2(QTest::qWaitFor([] { return LiveStreamWorkers() == 0; }, 6000), "every worker of the test was released");
}

void tst_CameraStatus::lines_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("credentials");
    // Words for Feed(), separated by spaces; empty means that only Start() was called. The text
    // column is the line after the last word, not after each one.
    QTest::addColumn<QString>("reports");
    QTest::addColumn<QString>("text");

    const QString connecting = QStringLiteral("Connecting to 127.0.0.1:7777");
    const QString waiting = QStringLiteral("Waiting for a picture from 127.0.0.1:7777");
    const QString stall = QStringLiteral("No picture for 2 s");
    const QString refused = QStringLiteral("The camera refused the connection");
    QTest::newRow("just switched on") << Url << false << "" << connecting;
    // The text names a port even when the URL has none, 80 being HTTP's default, and leaves out
    // the path.
    QTest::newRow("no port in the URL") << "http://127.0.0.1/cam" << false << "" << "Connecting to 127.0.0.1:80";
    QTest::newRow("an IPv6 address") << "http://[::1]:7777/" << false << "" << "Connecting to [::1]:7777";
    QTest::newRow("refused") << Url << false << "refused" << refused;
    // The system's words go in with a small first letter: "No route to host" becomes "no route to
    // host". The host is named without its port.
    QTest::newRow("no route, in the system's own words") << Url << false << "unreachable"
                                                         << "No camera at 127.0.0.1: no route to host";
    QTest::newRow("a name the resolver does not know") << "http://car.invalid:7777" << false << "unresolved"
                                                       << "No camera at car.invalid: name or service not known";
    // This row and the next feed the same 401; only the credentials flag given to Start() changes
    // the wording.
    QTest::newRow("a password asked for") << Url << false << "401" << "The camera asks for a password";
    QTest::newRow("credentials refused") << Url << true << "401" << "The camera refused the user name or password";
    QTest::newRow("a stream head, no picture yet") << Url << false << "connected" << waiting;
    // The head of an error page is taken as a stream: its status is what is known last, and
    // its stall tells nothing new.
    QTest::newRow("an error page") << Url << false << "connected 404 blank timeout" << "The camera answered 404 Not Found";
    QTest::newRow("a picture") << Url << false << "connected picture" << "";
    QTest::newRow("a stall") << Url << false << "connected picture blank timeout" << stall;
    // Between the empty frame and the time-out after it the view is blank, without a word yet.
    QTest::newRow("a picture gone, why not told yet") << Url << false << "connected picture blank" << "";
    QTest::newRow("the worker's last word at its end") << Url << false << "connected picture blank ended" << "";
    QTest::newRow("the camera dies while its picture shows: hidden till it goes")
        << Url << false << "connected picture closed refused" << "";
    // The later "refused" replaces "closed" as the reason, and the time-out after it does not put
    // the stall text in its place.
    QTest::newRow("the camera dies: why, once the picture goes") << Url << false
                                                                 << "connected picture closed refused blank timeout"
                                                                 << refused;
    // "dropped" keeps the stall line here, since a picture had been seen; with none before it, as
    // in the next row, it reads as no answer.
    QTest::newRow("silence, then a connection given up") << Url << false << "connected picture blank timeout dropped"
                                                         << stall;
    QTest::newRow("accepts and never answers") << Url << false << "dropped" << "No answer from the camera at 127.0.0.1:7777";
    QTest::newRow("closes before a stream") << Url << false << "closed" << "The camera closed the connection";
    QTest::newRow("a stream head after a fault") << Url << false << "refused connected" << waiting;
    QTest::newRow("a picture after a fault") << Url << false << "refused 401 picture" << "";
    // A stream too slow for its first picture to have come whole is still coming.
    QTest::newRow("a trickle before its first picture") << Url << false << "connected timeout"
                                                        << "Still waiting for the first picture from 127.0.0.1:7777";
    // The second "connected" starts afresh: the time-out after it counts as waiting for a first
    // picture, not as another stall.
    QTest::newRow("a new connection after a stall, no picture yet") << Url << false
                                                                    << "connected picture blank timeout connected timeout"
                                                                    << "Still waiting for the first picture from 127.0.0.1:7777";
    // Over a picture, only while it is late; never a number the client does not know.
    const QString late = QStringLiteral("The picture is 0.8 s behind: weak link");
    QTest::newRow("late by the stamps") << Url << false << "connected picture late picture" << late;
    QTest::newRow("late on a saturated link") << Url << false << "connected picture behind"
                                              << "The picture is behind: the link is too slow";
    // "live" clears the lateness for good: the picture that follows does not bring the line back.
    QTest::newRow("live again") << Url << false << "connected picture late picture live picture" << "";
    QTest::newRow("a jump keeps the picture and its line") << Url << false << "connected picture late jumped connected"
                                                           << late;
    QTest::newRow("late, then the picture goes") << Url << false << "connected picture late blank timeout" << stall;
    // Lateness ends with the picture it belonged to, so the next picture starts with an empty
    // line.
    QTest::newRow("late, gone, then a picture again") << Url << false << "connected picture late blank timeout picture"
                                                      << "";
}

void tst_CameraStatus::lines()
{
    QFETCH(QString, url);
    QFETCH(bool, credentials);
    QFETCH(QString, reports);
    QFETCH(QString, text);
    CameraStatusLine line;
    line.Start(url, credentials);
    // Skipping empty parts matters for the rows without reports: otherwise "" would give one empty
    // word, which Feed() rejects.
    for (const QString& word : reports.split(u' ', Qt::SkipEmptyParts))
        Feed(line, word);
    QCOMPARE(line.Text(), text);
}

void tst_CameraStatus::throughTheStreamClient_data()
{
    // The enum travels as an int and is cast back in the test.
    QTest::addColumn<int>("camera");
    QTest::addColumn<QStringList>("texts"); // after "Connecting to ADDRESS", in order

    QTest::newRow("a port that refuses") << int(Camera::Refuses) << QStringList{"The camera refused the connection"};
    QTest::newRow("a password") << int(Camera::AsksPassword) << QStringList{"The camera asks for a password"};
    QTest::newRow("an error page") << int(Camera::ErrorPage)
                                   << QStringList{"Waiting for a picture from %1", "The camera answered 404 Not Found"};
    // The empty text in the middle is a change of its own: the line is cleared when the picture
    // arrives.
    QTest::newRow("silent after a picture")
        << int(Camera::SilentAfterPicture) << QStringList{"Waiting for a picture from %1", "", "No picture for 2 s"};
    QTest::newRow("accepts and never answers") << int(Camera::NeverAnswers) << QStringList{"No answer from the camera at %1"};
}

// Each line the view can show, as the decoder tells it through OnStatus (each change once),
// the camera being a loopback server or a port bound without listening.
void tst_CameraStatus::throughTheStreamClient()
{
    QFETCH(int, camera);
    QFETCH(QStringList, texts);
    const auto kind = static_cast<Camera>(camera);
    // Bound in each row but dialled only for Refuses. It lives to the end of the test, so the port
    // stays taken while the client tries it.
    const LoopbackPort refusing;
    std::unique_ptr<StreamServer> server;
    if (kind != Camera::Refuses)
        server = std::make_unique<StreamServer>(CameraScript(kind));
    const std::uint16_t port = server ? server->Port() : refusing.Port();
    QVERIFY(port != 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

    const std::shared_ptr<TMJPEGDecoder> decoder = TMJPEGDecoder::Create();
    QStringList got;
    // The decoder is captured by reference, so the handler stored inside it does not keep it
    // alive. A wrong sender is recorded as a text that matches no expected one.
    decoder->OnStatus = [&](QObject* Sender, const QString& Text) {
        got.append(Sender == decoder.get() ? Text : QStringLiteral("from another sender"));
    };
    // The empty user name and password are what make the 401 row read "asks for a password".
    decoder->Connect(QStringLiteral("http://%1/").arg(address), QString(), QString());
    QStringList expected{QStringLiteral("Connecting to ") + address};
    // Only texts with a place marker go through arg(), which warns when there is none to fill.
    for (const QString& text : texts)
        expected.append(text.contains(u'%') ? text.arg(address) : text);
    // Further texts may follow, so the wait ends at the expected count and only that many are
    // compared. The silent row, for one, waits for 4: "Connecting to" and its three.
    QVERIFY2(QTest::qWaitFor([&] { return got.size() >= expected.size(); }, 9000), qPrintable(got.join(u'|')));
    QCOMPARE(got.mid(0, expected.size()), expected);
    QCOMPARE(decoder->Status(), expected.last());
    // The handler writes to got, which is destroyed before the decoder, so it is taken off before
    // the test ends.
    decoder->OnStatus = nullptr;
    decoder->Disconnect();
}

// No window is made, so a core application is enough; it still supplies the event loop that
// qWaitFor needs.
QTEST_GUILESS_MAIN(tst_CameraStatus)
#include "tst_camerastatus.moc"

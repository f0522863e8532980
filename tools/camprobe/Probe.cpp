#include "tools/camprobe/Probe.h"

#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "platform/console/Console.h"
#include "platform/core/ErrorReport.h"
#include "platform/core/UriSplitter.h"

#include <QCoreApplication>
#include <algorithm>
#include <iterator>
#include <utility>

namespace {

constexpr int PollIntervalMs = 20;
constexpr char ConnectedMessage[] = "Connected, sending request";

// The stream client's fixed texts, said in words that tell what happened; the client's own text
// stays beside them, to be searched for and quoted.
struct ClientText {
    const char* Text;
    const char* Meaning;
};
constexpr ClientText ClientTexts[] = {
    {ConnectedMessage, "connected; asking for the stream"},
    {"Request sent, spawning decoder thread", "the answer's head names a content type: reading it as a stream"},
    {"MJPEG-Decoder header exception",
     "a line of the answer could not be read: the connection ended, stayed silent or sent a line too long"},
    {"MJPEG-Decoder bad frame exception",
     "a picture could not be read whole: the connection ended, stayed silent or gave no length"},
    {"MJPEG-Decoder frame timeout", "no picture for 2 s"},
    {"MJPEG-Decoder thread exception", "the stream client stopped on an unexpected failure"},
    // Followed by the content type, which is empty here: the head itself comes next.
    {"MJPEG-Decoder Invalid content type received from server: ",
     "the answer names no content type, so it is no stream; its head follows"},
};

QString InOwnWords(const QString& text)
{
    for (const ClientText& known : ClientTexts)
        if (text.startsWith(QLatin1String(known.Text)))
            return QStringLiteral("%1 (client: %2)").arg(QLatin1String(known.Meaning), text);
    return text;
}

// The client's words for a read that failed: the reason, if the connection ended, follows as a
// link event.
bool IsReadFailure(const QString& error)
{
    return error == QLatin1String("MJPEG-Decoder header exception") ||
           error == QLatin1String("MJPEG-Decoder bad frame exception");
}

// A link event that tells why a read failed.
bool ExplainsReadFailure(const StreamLinkEvent& event)
{
    return event.What == StreamLinkEvent::Kind::ServerClosed || event.What == StreamLinkEvent::Kind::Dropped;
}

} // namespace

Probe::Probe(ProbeOptions options) : FOptions(std::move(options))
{
    FStopTimer.setSingleShot(true);
    FStopTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FStopTimer, &QTimer::timeout, [this] {
        RunGuarded([this] { Stop(QStringLiteral("%1 s are up").arg(FOptions.Seconds)); });
    });
    FPollTimer.setInterval(PollIntervalMs);
    QObject::connect(&FPollTimer, &QTimer::timeout, [this] { RunGuarded([this] { Poll(); }); });
}

Probe::~Probe()
{
    Detach();
}

// Nothing reaches the probe any more; a worker still running is asked to stop. The decoder
// lives on until its worker has ended.
void Probe::Detach()
{
    if (!FDecoder)
        return;
    FDecoder->OnFrame = nullptr;
    FDecoder->OnConnected = nullptr;
    FDecoder->OnDisconnected = nullptr;
    FDecoder->OnTimeOut = nullptr;
    FDecoder->OnError = nullptr;
    FDecoder->OnMessage = nullptr;
    FDecoder->OnStatus = nullptr;
    FDecoder->Disconnect();
    FDecoder.reset();
}

double Probe::Elapsed() const
{
    return FClock.isValid() ? FClock.nsecsElapsed() / 1e9 : 0.0;
}

// "[   1.234 s] tag: text"; the lines of a text of several lines follow, indented. The time is
// now unless given.
void Probe::Print(const QString& tag, const QString& text, double at) const
{
    const QString stamp = QStringLiteral("[%1 s] ").arg(at < 0 ? Elapsed() : at, 8, 'f', 3);
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = line.trimmed();
    while (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    PrintLine(stamp + tag + QStringLiteral(": ") + lines.first());
    const QString indent(stamp.size() + tag.size() + 2, u' ');
    for (qsizetype i = 1; i < lines.size(); ++i)
        PrintLine(indent + lines.at(i));
}

void Probe::Tell(const QString& tag, const QString& text, double at)
{
    if (at < 0)
        at = Elapsed();
    if (FRepeats.Take(tag + QStringLiteral(": ") + text, at))
        Print(tag, text, at);
}

void Probe::TellRepeats()
{
    for (const RepeatFold::Repeat& repeat : FRepeats.TakeRepeats())
        Print(QStringLiteral("again"), QStringLiteral("%1; %2 more %3, the last at %4 s")
                                           .arg(repeat.Line)
                                           .arg(repeat.Times)
                                           .arg(repeat.Times == 1 ? QStringLiteral("time") : QStringLiteral("times"))
                                           .arg(repeat.Last, 0, 'f', 3));
}

void Probe::Start()
{
    const SplitUri uri = SplitUrl(FOptions.Url);
    FHost = uri.Host;
    FPort = PortNumber(uri.Port);
    PrintLine(QStringLiteral("probing %1 (host %2, port %3, request target %4)%5 for %6 s")
                  .arg(FOptions.Url, uri.Host)
                  .arg(PortNumber(uri.Port))
                  .arg(RequestTarget(uri),
                       FOptions.User.isEmpty() ? QString() : QStringLiteral(" as user '%1'").arg(FOptions.User))
                  .arg(FOptions.Seconds));

    // Every report first prints the link events before it, so that the output keeps the order
    // in which things happened.
    FDecoder = TMJPEGDecoder::Create();
    FDecoder->OnFrame = [this](QObject*, pMStream Frame) {
        TakeLinkEvents();
        HandleFrame(*Frame);
    };
    FDecoder->OnConnected = [this](QObject*) {
        FStreaming = true;
        HandleState(QStringLiteral("connected"));
    };
    FDecoder->OnDisconnected = [this](QObject*) { HandleState(QStringLiteral("disconnected")); };
    FDecoder->OnTimeOut = [this](QObject*) { HandleState(QStringLiteral("timeout")); };
    FDecoder->OnError = [this](QObject*, const QString& Msg) { HandleError(Msg); };
    FDecoder->OnMessage = [this](QObject*, const QString& Msg) {
        TakeLinkEvents();
        if (Msg == QLatin1String(ConnectedMessage)) {
            FReached = true;
            ++FConnections;
        }
        Tell(QStringLiteral("message"), InOwnWords(Msg));
    };

    // What the window's camera view would say meanwhile.
    FDecoder->OnStatus = [this](QObject*, const QString& Text) {
        TakeLinkEvents();
        Tell(QStringLiteral("view"), Text.isEmpty() ? QStringLiteral("a picture shows") : Text);
    };

    FStartTime = std::chrono::steady_clock::now();
    FClock.start();
    FPhase = Phase::Watching;
    FDecoder->Connect(FOptions.Url, FOptions.User, FOptions.Pass);
    FStopTimer.start(qRound(FOptions.Seconds * 1000));
    FPollTimer.start();
}

void Probe::HandleState(const QString& state)
{
    TakeLinkEvents();
    // An empty frame before a time-out is the client blanking the picture; the one before the
    // end is only its last word, not a blank the camera caused.
    if (std::exchange(FEmptyPending, false) && state == QLatin1String("timeout"))
        FTally.AddEmpty();
    Tell(QStringLiteral("state"), state);
}

void Probe::HandleError(const QString& text)
{
    TakeLinkEvents();
    if (IsReadFailure(text))
        FHeldError = HeldError{text, Elapsed()};
    else
        Tell(QStringLiteral("error"), InOwnWords(text));
}

void Probe::TakeLinkEvents(bool mayHold)
{
    std::vector<StreamLinkEvent> events;
    if (FDecoder && FDecoder->Thread())
        events = FDecoder->Thread()->TakeLinkEvents();
    if (!FHeldError) {
        for (const StreamLinkEvent& event : events)
            PrintLinkEvent(event);
        return;
    }
    FHeldEvents.insert(FHeldEvents.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    const auto reason = std::find_if(FHeldEvents.begin(), FHeldEvents.end(), ExplainsReadFailure);
    if (reason == FHeldEvents.end() && mayHold && Elapsed() < FHeldError->At + ReasonWaitSeconds)
        return;

    // The reason, then the client's words for it (at the reason's time, so that the times
    // printed never go back), then what came after. Without a reason the error comes first.
    // An error told before in this spell is counted with its reason.
    const auto afterReason = reason == FHeldEvents.end() ? FHeldEvents.begin() : std::next(reason);
    const QString error = InOwnWords(FHeldError->Text);
    const bool news = !FRepeats.Knows(QStringLiteral("error: ") + error);
    double at = FHeldError->At;
    for (auto event = FHeldEvents.begin(); event != afterReason; ++event) {
        PrintLinkEvent(*event, news && event == reason);
        at = std::max(at, std::chrono::duration<double>(event->Time - FStartTime).count());
    }
    Tell(QStringLiteral("error"), error, at);
    for (auto event = afterReason; event != FHeldEvents.end(); ++event)
        PrintLinkEvent(*event);
    FHeldError.reset();
    FHeldEvents.clear();
}

// Repeats in a spell without frames are counted; a reason that an error waits for is always
// printed, so that the error never stands without it.
void Probe::PrintLinkEvent(const StreamLinkEvent& event, bool explainsError)
{
    QString text = event.Text;
    if (event.What == StreamLinkEvent::Kind::ConnectFailed) {
        ++FConnectFailures;
        // The client names the host only: the port is half of where nobody answered.
        FLastFailure = QStringLiteral("no connection to %1 port %2: %3")
                           .arg(FHost)
                           .arg(FPort)
                           .arg(event.Failure.Text.isEmpty() ? event.Text : event.Failure.Text);
        text = QStringLiteral("%1 (client: %2)").arg(FLastFailure, event.Text);
    } else if (event.What == StreamLinkEvent::Kind::CredentialsRefused) {
        FRefused = true;
    } else if (event.What == StreamLinkEvent::Kind::ErrorStatus) {
        FErrorStatus = event.Text;
    } else if (event.What == StreamLinkEvent::Kind::JumpedToLive) {
        ++FJumps;
    }
    const double at = std::max(std::chrono::duration<double>(event.Time - FStartTime).count(), 0.0);
    const QString tag = QStringLiteral("link");
    if (FRepeats.Take(tag + QStringLiteral(": ") + text, at) || explainsError)
        Print(tag, text, at);
}

void Probe::HandleFrame(const QByteArray& frame)
{
    if (frame.isEmpty()) {
        FEmptyPending = true;
        return;
    }
    TellRepeats(); // a frame ends a spell without frames
    const FrameVerdict verdict = FTally.Add(frame);
    if (FTally.Received() == 1)
        Print(QStringLiteral("frame"), QStringLiteral("first one: %1 bytes, %2")
                                           .arg(frame.size())
                                           .arg(verdict.Decoded ? QStringLiteral("%1 picture of %2x%3")
                                                                      .arg(QString::fromLatin1(verdict.Format))
                                                                      .arg(verdict.Size.width())
                                                                      .arg(verdict.Size.height())
                                                                : QStringLiteral("undecodable")));
    if (!verdict.Decoded && FUndecodablePrinted < UndecodableShown) {
        ++FUndecodablePrinted;
        Print(QStringLiteral("frame"), QStringLiteral("#%1 (%2 bytes, starting %3) does not decode: %4%5")
                                           .arg(FTally.Received())
                                           .arg(frame.size())
                                           .arg(QString::fromLatin1(frame.left(4).toHex(' ')), verdict.Problem)
                                           .arg(FUndecodablePrinted == UndecodableShown
                                                    ? QStringLiteral("; further ones are only counted")
                                                    : QString()));
    }
}

void Probe::Stop(const QString& why)
{
    if (FPhase != Phase::Watching)
        return;
    FPhase = Phase::Ending;
    FWatched = Elapsed();
    FStopTimer.stop();
    // The spell without frames lasts until the client has ended: what it says while it ends is
    // counted with the rest, and the repeats are told once, at the finish.
    TakeLinkEvents();
    Print(QStringLiteral("probe"), QStringLiteral("stopping: %1").arg(why));
    FEndBy = FWatched + EndWaitMs / 1000.0;
    FDecoder->Disconnect();
    Poll();
}

void Probe::Poll()
{
    TakeLinkEvents(true);
    // The decoder lets go of its worker when the worker's end notification has run.
    const bool workerGone = !FDecoder->Thread();
    if (FPhase == Phase::Watching && workerGone)
        Stop(QStringLiteral("the stream client ended by itself"));
    else if (FPhase == Phase::Ending && (workerGone || Elapsed() > FEndBy))
        Finish(workerGone);
}

void Probe::Finish(bool workerEnded)
{
    FPhase = Phase::Done;
    FPollTimer.stop();
    TakeLinkEvents();
    TellRepeats();
    Detach();
    if (!workerEnded)
        Print(QStringLiteral("probe"), QStringLiteral("the stream client did not end within %1 s").arg(EndWaitMs / 1000));
    else
        Print(QStringLiteral("probe"), QStringLiteral("the stream client has ended"));
    for (const QString& line : FTally.Summary(FWatched))
        PrintLine(line);
    PrintLine(QStringLiteral("connections: %1").arg(FConnections));
    PrintLine(QStringLiteral("failed connection attempts: %1").arg(FConnectFailures));
    PrintLine(QStringLiteral("jumps to live: %1").arg(FJumps));
    if (const QString hint = Hint(); !hint.isEmpty())
        PrintLine(QStringLiteral("hint: ") + hint);
    QCoreApplication::exit(FTally.Decoded() > 0 ? 0 : 1);
}

QString Probe::Hint() const
{
    if (FTally.Decoded() > 0)
        return QString();
    if (FTally.Received() > 0)
        return QStringLiteral("frames came, but none is a picture that decodes");
    if (FRefused)
        return FOptions.User.isEmpty()
                   ? QStringLiteral("the camera asks for a password: give --user and --pass")
                   : QStringLiteral("the camera refused the credentials of user '%1': check --user and --pass")
                         .arg(FOptions.User);
    if (!FErrorStatus.isEmpty())
        return FErrorStatus + QStringLiteral(", not with a stream: is the path right, is the camera ready?");
    if (FStreaming)
        return QStringLiteral("the server sent a stream head, but no frame came in it");
    if (FReached)
        return QStringLiteral("the server answered, but not with a stream: is the path right?");
    if (!FLastFailure.isEmpty())
        return FLastFailure;
    return QStringLiteral("no connection within %1 s").arg(FWatched, 0, 'f', 1);
}

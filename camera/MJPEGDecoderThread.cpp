#include "camera/MJPEGDecoderThread.h"

#include "camera/DigestAuth.h"
#include "camera/UnsizedPart.h"
#include "platform/core/Text.h"
#include "platform/core/ThreadPriority.h"
#include "platform/core/UriSplitter.h"

#include <QCoreApplication>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString ContentLengthPrefix = QStringLiteral("content-length:");

static_assert(UnsizedPartScanner::NeedMore == LineClient::NeedMore, "the scanner answers the line client");

QString LowerAscii(QString text)
{
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return text;
}

// A decimal 32-bit integer with an optional sign; fallback when the text is anything else.
qint32 ToInt32Def(const QString& text, qint32 fallback)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return fallback;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return fallback;
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > qint64(INT32_MAX) + 1)
            return fallback;
    }
    value = negative ? -value : value;
    return value < INT32_MIN || value > INT32_MAX ? fallback : qint32(value);
}

// The text after the first ':' of the first line whose name (the text before it) is name,
// ignoring letter case; not trimmed. Empty when there is no such line.
QString LookUp(const QStringList& lines, const QString& name)
{
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon >= 0 && QStringView(line).left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1);
    }
    return QString();
}

// Why a connection that stayed silent for the whole read time-out is given up.
QString SilenceReason(std::chrono::milliseconds readTimeout)
{
    return QStringLiteral("no data for %1 s").arg(readTimeout.count() / 1000.0);
}

// The status code of a status line ("HTTP/1.1 200 OK"); 0 when it has none.
int StatusCode(const QString& statusLine)
{
    const QStringList words = statusLine.split(u' ', Qt::SkipEmptyParts);
    bool ok = false;
    const int code = words.value(1).toInt(&ok);
    return ok && words.value(1).size() == 3 ? code : 0;
}

// The boundary parameter of a multipart Content-Type value, without quotes; empty when none.
QString BoundaryParameter(const QString& contentType)
{
    for (const QString& parameter : contentType.split(u';').mid(1)) {
        const qsizetype equals = parameter.indexOf(u'=');
        if (equals < 0 || TrimControls(QStringView(parameter).left(equals)).compare(u"boundary", Qt::CaseInsensitive) != 0)
            continue;
        QString value = TrimControls(QStringView(parameter).mid(equals + 1));
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QString();
}

} // namespace

// ---- The list of live workers ----

// Owns the thread of every started worker until the worker has ended and its end notification
// has run; the UI thread then joins it (the thread has nothing left to do) and releases the
// worker. At process exit it cancels and joins the rest.
class StreamWorkerList {
public:
    static StreamWorkerList& Instance()
    {
        static StreamWorkerList list;
        return list;
    }

    ~StreamWorkerList() { StopAll(); }

    void Start(std::shared_ptr<TMJPEGDecoderThread> worker)
    {
        std::lock_guard lock(FMutex);
        if (!FHooked && QCoreApplication::instance()) {
            qAddPostRoutine(&StreamWorkerList::AtApplicationEnd);
            FHooked = true;
        }
        TMJPEGDecoderThread* raw = worker.get();
        const quint64 id = ++FLastId;
        FEntries.push_back({id, std::move(worker), std::thread([raw, id] {
                                raw->ThreadProc();
                                Instance().Ended(id);
                            })});
    }

    int Count()
    {
        std::lock_guard lock(FMutex);
        return int(FEntries.size());
    }

    // UI thread.
    void StopAll()
    {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(FMutex);
            entries.swap(FEntries);
        }
        for (Entry& e : entries)
            e.Worker->Cancel();
        std::vector<Entry> busy;
        for (Entry& e : entries) {
            // A worker whose callback is on the stack below us cannot end before we return.
            if (e.Worker->FHandOver.Running()) {
                busy.push_back(std::move(e));
                continue;
            }
            e.Thread.join();
            e.Worker->ReleaseCallbacks();
            e.Worker.reset();
        }
        std::lock_guard lock(FMutex);
        for (Entry& e : busy)
            FEntries.push_back(std::move(e));
    }

private:
    struct Entry {
        quint64 Id;
        std::shared_ptr<TMJPEGDecoderThread> Worker;
        std::thread Thread;
    };

    static void AtApplicationEnd()
    {
        {
            std::lock_guard lock(Instance().FMutex);
            Instance().FHooked = false; // Qt forgets its post routines with the application
        }
        Instance().StopAll();
    }

    // The worker thread's last step.
    void Ended(quint64 id)
    {
        {
            std::lock_guard lock(FMutex);
            if (std::none_of(FEntries.begin(), FEntries.end(), [id](const Entry& e) { return e.Id == id; }))
                return; // being stopped at exit: the stopper joins and releases it
        }
        PostToUiThread([id] { Instance().Reap(id); });
    }

    // UI thread: the worker has run its last step; release it here, where it was made.
    void Reap(quint64 id)
    {
        Entry entry;
        {
            std::lock_guard lock(FMutex);
            const auto it = std::find_if(FEntries.begin(), FEntries.end(), [id](const Entry& e) { return e.Id == id; });
            if (it == FEntries.end())
                return; // stopped and released already
            entry = std::move(*it);
            FEntries.erase(it);
        }
        entry.Thread.join();
        entry.Worker->ReleaseCallbacks();
    }

    std::mutex FMutex;
    std::vector<Entry> FEntries;
    quint64 FLastId = 0;
    bool FHooked = false;
};

int LiveStreamWorkers()
{
    return StreamWorkerList::Instance().Count();
}

void StopStreamWorkers()
{
    StreamWorkerList::Instance().StopAll();
}

// ---- The worker ----

TMJPEGDecoderThread::TMJPEGDecoderThread(TStreamProc FrameProcedure, TStateProc StateProcedure,
                                         TMessageProc MessageProcedure)
    : FClient(std::make_unique<LineClient>()), FrameProc(std::move(FrameProcedure)),
      MessageProc(std::move(MessageProcedure)), StateProc(std::move(StateProcedure))
{
    FClient->OnConnected = [this] { ClientConnected(); };
    FClient->ConnectTimeout = LineClient::DefaultConnectTimeout;
    FClient->ReadTimeout = LineClient::DefaultReadTimeout;
}

TMJPEGDecoderThread::~TMJPEGDecoderThread() = default;

void TMJPEGDecoderThread::Connect(const QString& URL, const QString& User, const QString& Pass)
{
    if (FConnected)
        return;
    const SplitUri uri = SplitUrl(URL);
    FHost = uri.Host;
    const int port = PortNumber(uri.Port);
    FPort = std::uint16_t(port);
    FPath = RequestTarget(uri);
    FUser = User;
    FPass = Pass;
    FHeaders.clear();

    constexpr int DefaultHttpPort = 80;
    const QString host = FHost.contains(u':') ? u'[' + FHost + u']' : FHost;
    FHostLine = QStringLiteral("Host: ") + host + (port == DefaultHttpPort ? QString() : u':' + QString::number(port));
}

void TMJPEGDecoderThread::Resume()
{
    FActive = true; // before the thread runs, so that a stop made right after is not lost
    StreamWorkerList::Instance().Start(shared_from_this());
}

void TMJPEGDecoderThread::SetActive(bool active)
{
    FActive = active;
    if (!active)
        FClient->Abort();
}

void TMJPEGDecoderThread::Cancel()
{
    FHandOver.Cancel();
    SetActive(false);
}

void TMJPEGDecoderThread::RunReplay(QList<QByteArray> connections, qsizetype sliceSize)
{
    FClient->ReplayFrom(std::move(connections), sliceSize);
    FActive = true;
    Execute();
}

void TMJPEGDecoderThread::ReleaseCallbacks()
{
    // Moved out first: what they hold (the decoder) goes here, on the UI thread.
    [[maybe_unused]] const auto frame = std::move(FrameProc);
    [[maybe_unused]] const auto state = std::move(StateProc);
    [[maybe_unused]] const auto message = std::move(MessageProc);
    [[maybe_unused]] const auto terminate = std::move(OnTerminate);
    [[maybe_unused]] const auto prepare = std::move(PrepareProc);
    FrameProc = nullptr;
    StateProc = nullptr;
    MessageProc = nullptr;
    OnTerminate = nullptr;
    PrepareProc = nullptr;
}

void TMJPEGDecoderThread::ThreadProc()
{
    // The worker reads and decodes the camera picture; the UI thread paces the car's records.
    // Where both want the same core, the driving goes first.
    LowerCurrentThreadPriority();
    try {
        Execute();
    } catch (...) {
        // Execute reports its own failures; nothing may leave the thread.
    }
    FFinished = true;
    try {
        FHandOver.Run([this] {
            const auto terminate = OnTerminate;
            try {
                if (terminate)
                    terminate(this);
            } catch (...) {
                ReleaseCallbacks();
                throw;
            }
            ReleaseCallbacks();
        });
    } catch (...) {
        // Cancelled at process exit, or the notification failed: the worker ends all the same.
    }
}

void TMJPEGDecoderThread::SendFrame(pMStream Frame)
{
    FHandOver.Run([this, Frame] {
        if (FrameProc)
            FrameProc(Frame);
    });
}

void TMJPEGDecoderThread::SendState(int State)
{
    FHandOver.Run([this, State] {
        if (StateProc)
            StateProc(State);
    });
}

void TMJPEGDecoderThread::SendMessage(bool Error, const QString& Msg)
{
    FHandOver.Run([this, Error, &Msg] {
        if (MessageProc)
            MessageProc(Error, Msg);
    });
}

void TMJPEGDecoderThread::SendEmptyFrame()
{
    const TMemoryStream empty;
    SendFrame(&empty);
}

void TMJPEGDecoderThread::Disconnect()
{
    try {
        SendState(StateDisconnected);
    } catch (...) {
        FClient->Disconnect();
        throw;
    }
    FClient->Disconnect();
}

QString TMJPEGDecoderThread::HeaderValue(const QString& name) const
{
    return LookUp(FHeaders, name);
}

std::vector<StreamLinkEvent> TMJPEGDecoderThread::TakeLinkEvents()
{
    std::lock_guard lock(FEventsMutex);
    std::vector<StreamLinkEvent> events(std::make_move_iterator(FEvents.begin()), std::make_move_iterator(FEvents.end()));
    FEvents.clear();
    return events;
}

void TMJPEGDecoderThread::AddLinkEvent(StreamLinkEvent::Kind what, const QString& text)
{
    std::lock_guard lock(FEventsMutex);
    FEvents.push_back({what, text, Clock::now()});
    if (FEvents.size() > MaxLinkEvents)
        FEvents.pop_front();
}

// Closes a connection that is still open, for a reason of our own; the next turn reconnects.
void TMJPEGDecoderThread::DropConnection(const QString& why)
{
    FClient->Disconnect();
    if (std::exchange(FLinkOpen, false))
        AddLinkEvent(StreamLinkEvent::Kind::Dropped, why);
}

// No image for more than StallTime while images were considered flowing: the owner gets "no
// picture" once, until images (or a good head) come again.
void TMJPEGDecoderThread::StallTest()
{
    if (FConnected && Clock::now() - FrameTime > StallTime) {
        FConnected = false;
        SendEmptyFrame();
        SendState(StateTimeOut);
        SendMessage(true, QStringLiteral("MJPEG-Decoder frame timeout"));
    }
}

// Waits before a connection attempt. The stall test runs when its moment falls within the
// pause, so that a picture does not outlive its stream while the camera stays away.
bool TMJPEGDecoderThread::PauseBeforeRetry(std::chrono::milliseconds pause)
{
    const auto until = Clock::now() + pause;
    if (FConnected && FrameTime + StallTime < until) {
        const auto stallAt = FrameTime + StallTime + 1ms;
        if (!FClient->Pause(std::chrono::ceil<std::chrono::milliseconds>(std::max(stallAt - Clock::now(), Clock::duration{}))))
            return false;
        StallTest();
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return left <= 0ms || FClient->Pause(left);
}

bool TMJPEGDecoderThread::CheckConnection()
{
    if (FClient->Connected())
        return true;
    FClient->Disconnect();
    if (std::exchange(FLinkOpen, false))
        AddLinkEvent(StreamLinkEvent::Kind::ServerClosed, QStringLiteral("the server closed the connection"));

    // A connection that gave no image counts as a failed attempt: without a growing pause, a
    // server that fails at once (refused, an error page, a refusal of the credentials) would
    // be asked again and again as fast as it answers.
    if (std::exchange(FReconnectNow, false)) {
        // a challenge without credentials: come back with them at once
    } else if (FImageless) {
        if (!PauseBeforeRetry(FRetryPause))
            return false;
        FRetryPause = std::min(FRetryPause * 2, MaxRetryPause);
    }
    FImageless = true;

    bool connected = false;
    try {
        FExchanging = false;
        FClient->Connect(FHost, FPort); // runs ClientConnected
        connected = FClient->Connected();
        FLinkOpen = connected;
    } catch (const ELineClientAborted&) {
        return false;
    } catch (const Exception& error) {
        if (FExchanging)
            AddLinkEvent(StreamLinkEvent::Kind::Dropped, QStringLiteral("the request failed: ") + error.Message());
        else
            AddLinkEvent(StreamLinkEvent::Kind::ConnectFailed, error.Message());
    } catch (...) {
    }
    if (connected) {
        FLastLine.clear();
        FPendingLength = 0;
        FBlock = {};
    } else {
        StallTest();
    }
    return connected;
}

void TMJPEGDecoderThread::ClientConnected()
{
    FExchanging = true;
    SendMessage(false, QStringLiteral("Connected, sending request"));
    FClient->WriteLn(QStringLiteral("GET ") + FPath + QStringLiteral(" HTTP/1.1"));
    FClient->WriteLn(FHostLine);
    // One request, with the Authorization line when a 401 asked for it: its answer is the head.
    FAuthSent = !AuthStr.isEmpty();
    if (FAuthSent) {
        FClient->WriteLn(AuthStr);
        AuthStr.clear();
    }
    FClient->WriteLn();

    // The head of this answer alone: lines of earlier answers must not decide about this one.
    FHeaders.clear();
    FBoundary.clear();
    qsizetype headBytes = 0;
    for (;;) {
        const QString line = FClient->ReadLn(); // empty also after 5 s of silence
        if (line.isEmpty())
            break;
        headBytes += line.size();
        if (FHeaders.size() >= MaxHeadLines || headBytes > MaxHeadBytes) {
            SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
            throw Exception(QStringLiteral("The response head is longer than %1 lines or %2 bytes")
                                .arg(MaxHeadLines)
                                .arg(MaxHeadBytes));
        }
        FHeaders.append(line);
    }
    if (FHeaders.isEmpty())
        throw Exception(FClient->ReadTimedOut() ? QStringLiteral("No answer to the request within %1 s")
                                                      .arg(FClient->ReadTimeout.count() / 1000.0)
                                                : QStringLiteral("No answer to the request"));

    if (FHeaders.first().indexOf(QStringLiteral("401")) >= 1) {
        AuthStr = BuildDigestAuthorization(FHeaders, FUser, FPass, FPath);
        if (FAuthSent)
            AddLinkEvent(StreamLinkEvent::Kind::CredentialsRefused,
                         QStringLiteral("the server refused the credentials: ") + FHeaders.first());
        // Close now, so the next turn reconnects and authenticates at once; a refusal of the
        // credentials we just sent waits like any failed attempt.
        FReconnectNow = !FAuthSent;
        FClient->Disconnect();
        return;
    }

    if (const int status = StatusCode(FHeaders.first()); status < 200 || status > 299)
        AddLinkEvent(StreamLinkEvent::Kind::ErrorStatus, QStringLiteral("the server answered: ") + FHeaders.first());

    const QString contentType = HeaderValue(QStringLiteral("Content-Type"));
    if (!contentType.isEmpty()) {
        if (LookUp(FHeaders, QStringLiteral("Transfer-Encoding")).contains(QStringLiteral("chunked"), Qt::CaseInsensitive))
            FClient->SetChunked(true);
        FBoundary = BoundaryParameter(contentType);
        // After a reconnect the stall is still measured from the last image: a server that
        // answers and then gives nothing must not keep an old picture on screen.
        if (!FConnected)
            FrameTime = Clock::now();
        FConnected = true;
        SendState(StateConnected);
        SendMessage(false, QStringLiteral("Request sent, spawning decoder thread"));
    } else {
        SendMessage(true, QStringLiteral("MJPEG-Decoder Invalid content type received from server: ") + contentType);
        QString all;
        for (const QString& line : std::as_const(FHeaders))
            all += line + QStringLiteral("\r\n");
        SendMessage(true, all);
        FClient->Disconnect();
    }
}

void TMJPEGDecoderThread::PrepareImage(const TMemoryStream& stream) noexcept
{
    if (!PrepareProc || !FActive)
        return; // a worker asked to stop hands over to nobody
    try {
        PrepareProc(&stream);
    } catch (...) {
        // Only the head start is lost: the owner can still do the work when the image arrives.
    }
}

void TMJPEGDecoderThread::HandOverImage(const TMemoryStream& stream)
{
    PrepareImage(stream);
    SendFrame(&stream);
    FPendingLength = 0;
    FrameTime = Clock::now();
    FImageless = false;
    FRetryPause = FirstRetryPause;
    if (!FConnected)
        SendState(StateConnected);
    FConnected = true;
}

// An image read failed. After silence the stream is given up: the stall is reported (if it
// has not been) and the next turn reconnects.
void TMJPEGDecoderThread::ReadFailed(const ELineClientError& error)
{
    SendMessage(true, QStringLiteral("MJPEG-Decoder bad frame exception"));
    if (dynamic_cast<const ELineClientTimeout*>(&error)) {
        StallTest();
        DropConnection(SilenceReason(FClient->ReadTimeout));
    }
}

// Reads an image with read (false: there is none) and hands it over. A failed read is a bad
// frame; a stop (the client aborted) ends it silently.
void TMJPEGDecoderThread::ReadAndHandOver(const std::function<bool(TMemoryStream&)>& read)
{
    try {
        TMemoryStream stream;
        if (read(stream))
            HandOverImage(stream);
    } catch (const ELineClientAborted&) {
        return;
    } catch (const ELineClientError& error) {
        ReadFailed(error);
    } catch (...) {
        SendMessage(true, QStringLiteral("MJPEG-Decoder bad frame exception"));
    }
}

void TMJPEGDecoderThread::ReadImage()
{
    ReadAndHandOver([this](TMemoryStream& stream) {
        if (FPendingLength > MaxFrameBytes)
            throw Exception(QStringLiteral("Frame too large")); // before anything is allocated
        FClient->ReadStream(stream, FPendingLength);
        return true;
    });
}

// A part whose header block ended without a length: the image is found in the bytes
// themselves, within the same bound as a length.
void TMJPEGDecoderThread::ReadUnsizedImage()
{
    ReadAndHandOver([this](TMemoryStream& stream) {
        UnsizedPartScanner part(FBoundary.toLatin1());
        FClient->ReadScanned(stream, [&part](QByteArrayView body) { return part.Scan(body); },
                             MaxFrameBytes + LineClient::MaxLineLength);
        if (stream.isEmpty())
            return false; // not an image: the bytes are read on as lines
        stream.truncate(part.ImageEnd());
        stream.remove(0, part.ImageStart());
        if (stream.size() > MaxFrameBytes)
            throw Exception(QStringLiteral("Frame too large"));
        return true;
    });
}

void TMJPEGDecoderThread::Execute()
{
    try {
        while (FActive) {
            if (!CheckConnection()) {
                if (FClient->Aborted())
                    break; // it never connects again
                continue;
            }

            bool lineRead = false;
            try {
                const QString raw = FClient->ReadLn();
                QString line = TrimControls(LowerAscii(raw));
                if (line.startsWith(ContentLengthPrefix)) {
                    line = TrimControls(line.mid(ContentLengthPrefix.size()));
                    FPendingLength = ToInt32Def(line, 0);
                    FBlock.HasLength = true;
                }
                FLastLine = line;
                lineRead = true;
                if (!line.isEmpty()) {
                    if (FBlock.Lines++ == 0)
                        FBlock.IsPart = line.startsWith(u"--");
                    FBlock.Bytes += raw.size();
                }
            } catch (const ELineClientAborted&) {
                continue;
            } catch (...) {
                SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
            }

            if (lineRead && FClient->ReadTimedOut()) {
                // Silence for the whole read time-out: the stall is reported by now, and a car
                // that was switched off and on never closes the old connection. Ask anew.
                StallTest();
                if (!FConnected)
                    DropConnection(SilenceReason(FClient->ReadTimeout));
                continue;
            }
            if (FBlock.Lines > MaxHeadLines || FBlock.Bytes > MaxHeadBytes) {
                // Header lines without end are no stream: give the connection up.
                SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
                DropConnection(QStringLiteral("a part's header is longer than %1 lines or %2 bytes")
                                   .arg(MaxHeadLines)
                                   .arg(MaxHeadBytes));
                continue;
            }

            if (FLastLine.isEmpty() && FPendingLength > 0) {
                ReadImage();
                FBlock = {};
                continue;
            }
            if (lineRead && FLastLine.isEmpty() && FBlock.Lines > 0) {
                if (FBlock.IsPart && !FBlock.HasLength)
                    ReadUnsizedImage();
                FBlock = {};
            }
            StallTest();
        }
    } catch (...) {
        try {
            SendMessage(true, QStringLiteral("MJPEG-Decoder thread exception"));
        } catch (...) {
        }
    }
    try {
        SendEmptyFrame();
    } catch (...) {
    }
    try {
        Disconnect();
    } catch (...) {
    }
    FActive = false;
    FConnected = false;
}

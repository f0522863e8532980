#include "camera/MJPEGDecoderThread.h"

#include "camera/DigestAuth.h"
#include "platform/core/Text.h"
#include "platform/core/UriSplitter.h"

#include <QCoreApplication>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString ContentLengthPrefix = QStringLiteral("content-length:");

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
    FrameProc = nullptr;
    StateProc = nullptr;
    MessageProc = nullptr;
    OnTerminate = nullptr;
}

void TMJPEGDecoderThread::ThreadProc()
{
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

bool TMJPEGDecoderThread::CheckConnection()
{
    try {
        if (!FClient->Connected()) {
            FClient->Disconnect();
            FClient->Connect(FHost, FPort); // runs ClientConnected
        }
        return FClient->Connected();
    } catch (...) {
        return false;
    }
}

void TMJPEGDecoderThread::ClientConnected()
{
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

    QStringList head;
    for (;;) {
        const QString line = FClient->ReadLn(); // empty also after 5 s of silence
        if (line.isEmpty())
            break;
        head.append(line);
        FHeaders.append(line);
    }
    if (head.isEmpty())
        throw Exception(QStringLiteral("No response head"));

    if (head.first().indexOf(QStringLiteral("401")) >= 1) {
        AuthStr = BuildDigestAuthorization(head, FUser, FPass, FPath);
        // Close now, so the next turn reconnects and authenticates at once; a refusal of the
        // credentials we just sent waits like any failed attempt.
        FReconnectNow = !FAuthSent;
        FClient->Disconnect();
        return;
    }

    const QString contentType = HeaderValue(QStringLiteral("Content-Type"));
    if (!contentType.isEmpty()) {
        if (LookUp(head, QStringLiteral("Transfer-Encoding")).contains(QStringLiteral("chunked"), Qt::CaseInsensitive))
            FClient->SetChunked(true);
        FConnected = true;
        FrameTime = Clock::now();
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

// Reads the pending image and hands it over. A stop (the client aborted) ends it silently.
void TMJPEGDecoderThread::ReadImage(qint32& pendingLength)
{
    try {
        {
            if (pendingLength > MaxFrameBytes)
                throw Exception(QStringLiteral("Frame too large"));
            TMemoryStream stream;
            FClient->ReadStream(stream, pendingLength);
            SendFrame(&stream);
        }
        pendingLength = 0;
        FrameTime = Clock::now();
        if (!FConnected)
            SendState(StateConnected);
        FConnected = true;
    } catch (const ELineClientAborted&) {
        return;
    } catch (...) {
        SendMessage(true, QStringLiteral("MJPEG-Decoder bad frame exception"));
    }
}

void TMJPEGDecoderThread::Execute()
{
    QString lastLine;
    qint32 pendingLength = 0;
    std::chrono::milliseconds retryPause = FirstRetryPause;
    try {
        while (FActive) {
            if (!CheckConnection()) {
                if (FClient->Aborted())
                    break; // it never connects again
                if (std::exchange(FReconnectNow, false))
                    continue;
                // Without a pause a refused or failing server would be hammered; the pause ends
                // at once when the worker is stopped.
                FClient->Pause(retryPause);
                retryPause = std::min(retryPause * 2, MaxRetryPause);
                continue;
            }
            retryPause = FirstRetryPause;

            try {
                QString line = TrimControls(LowerAscii(FClient->ReadLn()));
                if (line.startsWith(ContentLengthPrefix)) {
                    line = TrimControls(line.mid(ContentLengthPrefix.size()));
                    pendingLength = ToInt32Def(line, 0);
                }
                lastLine = line;
            } catch (const ELineClientAborted&) {
                continue;
            } catch (...) {
                SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
            }

            if (lastLine.isEmpty() && pendingLength > 0) {
                ReadImage(pendingLength);
            } else if (FConnected && Clock::now() - FrameTime > StallTime) {
                FConnected = false;
                SendEmptyFrame();
                SendState(StateTimeOut);
                SendMessage(true, QStringLiteral("MJPEG-Decoder frame timeout"));
            }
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

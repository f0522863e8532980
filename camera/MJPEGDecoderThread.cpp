#include "camera/MJPEGDecoderThread.h"

#include "camera/DigestAuth.h"
#include "camera/UnsizedPart.h"
#include "platform/core/Text.h"
#include "platform/core/UriSplitter.h"

#include <algorithm>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

static_assert(UnsizedPartScanner::NeedMore == LineClient::NeedMore, "the scanner answers the line client");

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

// Bytes received ahead of the reading, at the most, to count the whole images waiting: some
// dozens of a camera's pictures.
constexpr qsizetype MaxLookAheadBytes = 4 * 1024 * 1024;

// A stall report made from inside a blocking wait of the line client failed (a callback threw,
// or the hand-over was cancelled). It ends the loop as a failed report in a turn does, not as
// a failed read.
struct StallReportFailed {};

} // namespace

TMJPEGDecoderThread::TMJPEGDecoderThread(TStreamProc FrameProcedure, TStateProc StateProcedure,
                                         TMessageProc MessageProcedure)
    : FClient(std::make_unique<LineClient>()), FrameProc(std::move(FrameProcedure)),
      MessageProc(std::move(MessageProcedure)), StateProc(std::move(StateProcedure))
{
    FClient->OnConnected = [this] { ClientConnected(); };
    FClient->ConnectTimeout = LineClient::DefaultConnectTimeout;
    FClient->ReadTimeout = LineClient::DefaultReadTimeout;
    // Link events reach the owner in order with the other reports. They are diagnosis only: a
    // report that cannot be made changes nothing in the worker.
    FLink.OnEvent = [this](const StreamLinkEvent& event) {
        try {
            FHandOver.Run([this, &event] {
                if (LinkProc)
                    LinkProc(event);
            });
        } catch (...) {
        }
    };
    // Freshness is a deadline: whatever the connection does meanwhile (silent, trickling, in the
    // middle of an image or a connect), the stall is reported when it falls due, and the wait or
    // read goes on.
    FClient->OnWake = [this] {
        try {
            StallTest();
        } catch (...) {
            throw StallReportFailed();
        }
    };
}

TMJPEGDecoderThread::~TMJPEGDecoderThread() = default;

void TMJPEGDecoderThread::Connect(const QString& URL, const QString& User, const QString& Pass)
{
    if (Connected())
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
    [[maybe_unused]] const auto link = std::move(LinkProc);
    FrameProc = nullptr;
    StateProc = nullptr;
    MessageProc = nullptr;
    OnTerminate = nullptr;
    PrepareProc = nullptr;
    LinkProc = nullptr;
}

void TMJPEGDecoderThread::ThreadProc()
{
    // The worker keeps the priority it was started with: measured, a lower one did nothing for
    // the sticks' records (the UI thread paces them), and let any busy process starve the picture.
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
    return FLink.Take();
}

// Closes a connection that is still open, for a reason of our own; the next turn reconnects.
void TMJPEGDecoderThread::DropConnection(const QString& why)
{
    FClient->Disconnect();
    FLink.Dropped(why);
}

// No image for more than the stall time while images were considered flowing: the owner gets
// "no picture" once, until images (or a good head) come again.
void TMJPEGDecoderThread::StallTest()
{
    if (FPolicy.Stale()) {
        FPolicy.SetFlowing(false);
        ArmStallWake();
        SendEmptyFrame();
        SendState(StateTimeOut);
        SendMessage(true, QStringLiteral("MJPEG-Decoder frame timeout"));
    }
}

void TMJPEGDecoderThread::ArmStallWake()
{
    FClient->WakeAt = FPolicy.StaleAt();
}

bool TMJPEGDecoderThread::CheckConnection()
{
    if (FClient->Connected())
        return true;
    FClient->Disconnect();
    FLink.FoundClosed();

    // A connection that gave no image counts as a failed attempt: without a growing pause, a
    // server that fails at once (refused, an error page, a refusal of the credentials) would
    // be asked again and again as fast as it answers.
    // The stall falls due within the pause as anywhere else, so a picture does not outlive its
    // stream while the camera stays away.
    if (const auto pause = FPolicy.PauseBeforeAttempt(); pause > 0ms && !FClient->Pause(pause))
        return false;

    bool connected = false;
    FLink.AttemptStarts();
    try {
        FClient->Connect(FHost, FPort); // runs ClientConnected
        connected = FClient->Connected();
    } catch (const ELineClientAborted&) {
        return false;
    } catch (const StallReportFailed&) {
        throw;
    } catch (const ELineClientError& error) {
        FLink.AttemptFailed(error.Message(), error.Failure());
    } catch (const Exception& error) {
        FLink.AttemptFailed(error.Message());
    } catch (const std::exception& error) {
        FLink.AttemptFailed(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        FLink.AttemptFailed(QStringLiteral("an unknown failure"));
    }
    FLink.AttemptEnded(connected);
    if (connected) {
        FReader.Restart();
        FPassOver = 0;
        FNewestOfRun = false;
    } else {
        StallTest();
    }
    return connected;
}

void TMJPEGDecoderThread::ClientConnected()
{
    FLink.Exchanging();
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
            FLink.CredentialsRefused(FHeaders.first());
        // Close now, so the next turn reconnects and authenticates at once; a refusal of the
        // credentials we just sent waits like any failed attempt.
        if (!FAuthSent)
            FPolicy.RetryAtOnce();
        FClient->Disconnect();
        return;
    }

    const int status = StatusCode(FHeaders.first());
    const bool errorStatus = status < 200 || status > 299;
    const QString contentType = HeaderValue(QStringLiteral("Content-Type"));
    if (!contentType.isEmpty()) {
        if (LookUp(FHeaders, QStringLiteral("Transfer-Encoding")).contains(QStringLiteral("chunked"), Qt::CaseInsensitive))
            FClient->SetChunked(true);
        FPolicy.Connected();
        ArmStallWake();
        SendState(StateConnected);
        // Told after the state: an error page taken as a stream is what is known last.
        if (errorStatus)
            FLink.ErrorStatus(FHeaders.first());
        SendMessage(false, QStringLiteral("Request sent, spawning decoder thread"));
    } else {
        if (errorStatus)
            FLink.ErrorStatus(FHeaders.first());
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
    FReader.ImageDelivered();
    FPolicy.ImageNow();
    if (!FPolicy.Flowing())
        SendState(StateConnected);
    FPolicy.SetFlowing(true);
    ArmStallWake();
}

// The whole images that have arrived after the one just read: what came meanwhile is received
// without waiting, and read ahead on a copy of the reader.
int TMJPEGDecoderThread::ImagesWaiting()
{
    FClient->TakeAvailable(MaxLookAheadBytes);
    MultipartReader ahead = FReader;
    ahead.ImageDelivered();
    QByteArrayView buffered = FClient->Buffered();
    int images = 0;
    for (;;) {
        const MultipartReader::Found found = ahead.ReadOn(buffered);
        if (found.What != MultipartReader::Next::Image)
            return images;
        ++images;
        buffered = buffered.sliced(found.Used);
    }
}

// Whether the image just read is passed over. When the owner has fallen behind the stream, the
// newest image is all that counts: the whole images waiting are counted once, all but the
// newest of them are passed over (and not prepared) as they are read, and the newest is handed
// over as it is, however many have come meanwhile, so that a camera that sends faster than the
// owner takes its images still has them shown.
bool TMJPEGDecoderThread::PassOver()
{
    if (FPassOver > 0) {
        --FPassOver;
        return true;
    }
    if (std::exchange(FNewestOfRun, false) || !DropLateImages)
        return false;
    const int waiting = ImagesWaiting();
    if (waiting == 0)
        return false;
    FPassOver = waiting - 1;
    FNewestOfRun = true;
    return true;
}

// An image read failed. After silence the stream is given up: the stall is reported (if it
// has not been) and the next turn reconnects.
void TMJPEGDecoderThread::ReadFailed(const ELineClientError& error)
{
    NoteClosedAfterFailure();
    SendMessage(true, QStringLiteral("MJPEG-Decoder bad frame exception"));
    if (dynamic_cast<const ELineClientTimeout*>(&error)) {
        StallTest();
        DropConnection(SilenceReason(FClient->ReadTimeout));
    }
}

// A read failed on a connection that the server has closed: the reason is recorded with the
// failure, not only at the next turn's connection check, which a stop may never bring.
void TMJPEGDecoderThread::NoteClosedAfterFailure()
{
    try {
        if (!FClient->Connected())
            FLink.FoundClosed();
    } catch (const ELineClientError&) {
        // Input that cannot be taken either: the next turn's check finds the connection as it is.
    }
}

// Reads an image with read (false: there is none) and hands it over. A failed read is a bad
// frame; a stop (the client aborted) ends it silently.
void TMJPEGDecoderThread::ReadAndHandOver(const std::function<bool(TMemoryStream&)>& read)
{
    try {
        TMemoryStream stream;
        if (!read(stream))
            return;
        if (PassOver()) {
            FReader.ImageDelivered();
            ++FSkipped;
            return;
        }
        HandOverImage(stream);
    } catch (const ELineClientAborted&) {
        return;
    } catch (const StallReportFailed&) {
        throw;
    } catch (const ELineClientError& error) {
        ReadFailed(error);
    } catch (...) {
        SendMessage(true, QStringLiteral("MJPEG-Decoder bad frame exception"));
    }
}

void TMJPEGDecoderThread::ReadImage(qint32 length)
{
    ReadAndHandOver([this, length](TMemoryStream& stream) {
        if (length > MaxFrameBytes)
            throw Exception(QStringLiteral("Frame too large")); // before anything is allocated
        FClient->ReadStream(stream, length);
        return true;
    });
}

// A part whose header block ended without a length: the image is found in the bytes
// themselves, within the same bound as a length.
void TMJPEGDecoderThread::ReadUnsizedImage()
{
    ReadAndHandOver([this](TMemoryStream& stream) {
        UnsizedPartScanner part;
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

            MultipartReader::Step step;
            bool silent = false;
            try {
                const QString line = FClient->ReadLn();
                silent = FClient->ReadTimedOut();
                if (!silent)
                    step = FReader.Line(line);
            } catch (const ELineClientAborted&) {
                continue;
            } catch (const StallReportFailed&) {
                throw;
            } catch (...) {
                NoteClosedAfterFailure();
                SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
                step = FReader.LineFailed();
            }

            if (silent) {
                // Silence for the whole read time-out: the stall is reported by now, and a car
                // that was switched off and on never closes the old connection. Ask anew.
                StallTest();
                if (!Connected())
                    DropConnection(SilenceReason(FClient->ReadTimeout));
                continue;
            }
            switch (step.What) {
            case MultipartReader::Next::HeaderTooLong:
                // Header lines without end are no stream: give the connection up.
                SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
                DropConnection(QStringLiteral("a part's header is longer than %1 lines or %2 bytes")
                                   .arg(MaxHeadLines)
                                   .arg(MaxHeadBytes));
                continue;
            case MultipartReader::Next::Image:
                ReadImage(step.Length);
                continue;
            case MultipartReader::Next::UnsizedImage:
                ReadUnsizedImage();
                break;
            case MultipartReader::Next::Nothing:
                break;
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
    FPolicy.SetFlowing(false);
    ArmStallWake();
}

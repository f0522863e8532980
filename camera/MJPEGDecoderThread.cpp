#include "camera/MJPEGDecoderThread.h"

#include "camera/DigestAuth.h"
#include "platform/core/HostPort.h"
#include "platform/core/ReplayTransport.h"
#include "platform/core/UriSplitter.h"

namespace {

using namespace std::chrono_literals;
using Next = MultipartReader::Next;

// Why a connection that stayed silent for the whole read time-out is given up.
QString SilenceReason(std::chrono::milliseconds readTimeout)
{
    return QStringLiteral("no data for %1 s").arg(readTimeout.count() / 1000.0);
}

} // namespace

TMJPEGDecoderThread::TMJPEGDecoderThread(TStreamProc FrameProcedure, TStateProc StateProcedure,
                                         TMessageProc MessageProcedure)
    : FClient(std::make_unique<LineClient>()), FrameProc(std::move(FrameProcedure)),
      MessageProc(std::move(MessageProcedure)), StateProc(std::move(StateProcedure)), FParts(*FClient),
      FStall(FPolicy, *FClient, [this] { ReportStall(); })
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
    FHostLine = QStringLiteral("Host: ") + JoinHostPort(FHost, port == DefaultHttpPort ? QString() : QString::number(port));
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
    FClient->UseTransport(std::make_unique<ReplayTransport>(std::move(connections), sliceSize));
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

void TMJPEGDecoderThread::ReportStall()
{
    SendEmptyFrame();
    SendState(StateTimeOut);
    SendMessage(true, QStringLiteral("MJPEG-Decoder frame timeout"));
}

bool TMJPEGDecoderThread::CheckConnection()
{
    // A step read already by the look-ahead belongs to the open connection, as buffered input.
    if (FParts.StepWaiting() || FClient->Connected())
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
    } catch (const StallTest::ReportFailed&) {
        throw;
    } catch (const ELineClientError& error) {
        FLink.AttemptFailed(error.Message(), error.SystemCode(), error.Reason());
    } catch (const Exception& error) {
        FLink.AttemptFailed(error.Message());
    } catch (const std::exception& error) {
        FLink.AttemptFailed(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        FLink.AttemptFailed(QStringLiteral("an unknown failure"));
    }
    FLink.AttemptEnded(connected);
    if (connected) {
        FParts.Restart();
    } else {
        FStall.Run();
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
    const QStringList lines = ReadHeadLines();
    const ResponseHead head = ReadResponseHead(lines, FAuthSent);
    switch (head.What) {
    case ResponseHead::Kind::NoAnswer:
        throw Exception(FClient->ReadTimedOut() ? QStringLiteral("No answer to the request within %1 s")
                                                      .arg(FClient->ReadTimeout.count() / 1000.0)
                                                : QStringLiteral("No answer to the request"));
    case ResponseHead::Kind::TooLong:
        SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
        throw Exception(QStringLiteral("The response head is longer than %1 lines or %2 bytes")
                            .arg(MaxHeadLines)
                            .arg(MaxHeadBytes));
    case ResponseHead::Kind::Challenge:
        AuthStr = BuildDigestAuthorization(lines, FUser, FPass, FPath);
        // Close now, so the next turn reconnects and authenticates at once; a refusal of the
        // credentials we just sent waits like any failed attempt.
        if (head.CredentialsRefused)
            FLink.CredentialsRefused(head.StatusLine);
        else
            FPolicy.RetryAtOnce();
        FClient->Disconnect();
        return;
    case ResponseHead::Kind::Stream:
        FClient->SetChunked(head.Chunked);
        FPolicy.Connected();
        FStall.Arm();
        SendState(StateConnected);
        // Told after the state: an error page taken as a stream is what is known last.
        if (head.ErrorStatus)
            FLink.ErrorStatus(head.StatusLine);
        SendMessage(false, QStringLiteral("Request sent, spawning decoder thread"));
        return;
    case ResponseHead::Kind::NotAStream:
        if (head.ErrorStatus)
            FLink.ErrorStatus(head.StatusLine);
        SendMessage(true, QStringLiteral("MJPEG-Decoder Invalid content type received from server: ") + head.ContentType);
        SendMessage(true, lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        FClient->Disconnect();
        return;
    }
}

// The lines up to the empty one that ends the head (or the read time-out's silence), or up to
// the first that makes the head too long.
QStringList TMJPEGDecoderThread::ReadHeadLines()
{
    QStringList lines;
    qsizetype bytes = 0;
    for (;;) {
        const QString line = FClient->ReadLn();
        if (line.isEmpty())
            return lines;
        lines.append(line);
        bytes += line.size();
        if (HeadTooLong(lines.size(), bytes))
            return lines;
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

// An image was handed over: the picture is fresh, and images flow again.
void TMJPEGDecoderThread::ImageHandedOver()
{
    FPolicy.ImageNow();
    if (!FPolicy.Flowing())
        SendState(StateConnected);
    FPolicy.SetFlowing(true);
    FStall.Arm();
}

// An image read failed. After silence the stream is given up: the stall is reported (if it
// has not been) and the next turn reconnects.
void TMJPEGDecoderThread::ReadFailed(const ELineClientError& error)
{
    NoteClosedAfterFailure();
    SendMessage(true, QStringLiteral("MJPEG-Decoder bad frame exception"));
    if (dynamic_cast<const ELineClientTimeout*>(&error)) {
        FStall.Run();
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

// Reads the image the step asks for and hands it over. When the owner has fallen behind the
// stream, the newest image is all that counts: those that came whole meanwhile are passed over
// for the newest, which is handed over as it is, however many come meanwhile, so that a camera
// that sends faster than the owner takes its images still has them shown. A failed read is a
// bad frame; a stop (the client aborted) ends it silently.
void TMJPEGDecoderThread::ReadAndHandOver(const MultipartReader::Step& step)
{
    try {
        TMemoryStream stream;
        if (!FParts.ReadImage(step, stream))
            return;
        if (DropLateImages)
            FSkipped += FParts.TakeNewest(stream);
        PrepareImage(stream);
        SendFrame(&stream);
        if (!DropLateImages)
            FParts.Delivered();
        ImageHandedOver();
    } catch (const ELineClientAborted&) {
        return;
    } catch (const StallTest::ReportFailed&) {
        throw;
    } catch (const ELineClientError& error) {
        ReadFailed(error);
    } catch (...) {
        SendMessage(true, QStringLiteral("MJPEG-Decoder bad frame exception"));
    }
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
                step = FParts.Next(silent);
            } catch (const ELineClientAborted&) {
                continue;
            } catch (const StallTest::ReportFailed&) {
                throw;
            } catch (...) {
                NoteClosedAfterFailure();
                SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
                step = FParts.LineFailed();
            }

            if (silent) {
                // Silence for the whole read time-out: the stall is reported by now, and a car
                // that was switched off and on never closes the old connection. Ask anew.
                FStall.Run();
                if (!Connected())
                    DropConnection(SilenceReason(FClient->ReadTimeout));
                continue;
            }
            switch (step.What) {
            case Next::HeaderTooLong:
                // Header lines without end are no stream: give the connection up.
                SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
                DropConnection(QStringLiteral("a part's header is longer than %1 lines or %2 bytes")
                                   .arg(MaxHeadLines)
                                   .arg(MaxHeadBytes));
                continue;
            case Next::Image:
                ReadAndHandOver(step);
                continue;
            case Next::UnsizedImage:
                ReadAndHandOver(step);
                break;
            case Next::Nothing:
            case Next::LineTooLong:
                break;
            }
            FStall.Run();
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
    FStall.Arm();
}

#include "camera/MJPEGDecoderThread.h"

#include "platform/core/ReplayTransport.h"

#include <QScopeGuard>

namespace {

using namespace std::chrono_literals;
using Next = MultipartReader::Next;

// Runs what at the end of the worker, or where a failed report changes nothing.
template <class Call>
void Quietly(const Call& call) noexcept
{
    try {
        call();
    } catch (...) {
    }
}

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
      FStall(FPolicy, *FClient, [this] {
          SendEmptyFrame();
          SendState(StateTimeOut);
          SendMessage(true, QStringLiteral("MJPEG-Decoder frame timeout"));
      }),
      FLag(*FClient, FParts, FLink)
{
    FClient->OnConnected = [this] { ClientConnected(); };
    FClient->ConnectTimeout = LineClient::DefaultConnectTimeout;
    FClient->ReadTimeout = LineClient::DefaultReadTimeout;
    // Link events reach the owner in order with the other reports. They are diagnosis only: a
    // report that cannot be made changes nothing in the worker.
    FLink.OnEvent = [this](const StreamLinkEvent& event) { Quietly([&] { HandOverTo(LinkProc, event); }); };
}

TMJPEGDecoderThread::~TMJPEGDecoderThread() = default;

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
    [[maybe_unused]] const auto released =
        std::make_tuple(std::exchange(FrameProc, nullptr), std::exchange(StateProc, nullptr),
                        std::exchange(MessageProc, nullptr), std::exchange(OnTerminate, nullptr),
                        std::exchange(PrepareProc, nullptr), std::exchange(LinkProc, nullptr));
}

void TMJPEGDecoderThread::ThreadProc()
{
    // The worker keeps the priority it was started with: measured, a lower one did nothing for
    // the sticks' records (the UI thread paces them), and let any busy process starve the picture.
    Quietly([this] { Execute(); }); // it reports its own failures; nothing may leave the thread
    FFinished = true;
    // Cancelled at process exit, or the notification failed: the worker ends all the same.
    Quietly([this] {
        FHandOver.Run([this] {
            const auto release = qScopeGuard([this] { ReleaseCallbacks(); });
            if (const auto terminate = OnTerminate)
                terminate(this);
        });
    });
}

// Runs the owner's callback, when there is one, on the UI thread while the worker waits.
template <class Callback, class... Args>
void TMJPEGDecoderThread::HandOverTo(const Callback& callback, const Args&... args)
{
    FHandOver.Run([&] {
        if (callback)
            callback(args...);
    });
}

void TMJPEGDecoderThread::SendFrame(pMStream Frame)
{
    HandOverTo(FrameProc, Frame);
}

void TMJPEGDecoderThread::SendState(int State)
{
    HandOverTo(StateProc, State);
}

void TMJPEGDecoderThread::SendMessage(bool Error, const QString& Msg)
{
    HandOverTo(MessageProc, Error, Msg);
}

void TMJPEGDecoderThread::SendEmptyFrame()
{
    const TMemoryStream empty;
    SendFrame(&empty);
}

void TMJPEGDecoderThread::Disconnect()
{
    const auto close = qScopeGuard([this] { FClient->Disconnect(); });
    SendState(StateDisconnected);
}

// Closes a connection that is still open, for a reason of our own; the next turn reconnects.
void TMJPEGDecoderThread::DropConnection(const QString& why)
{
    FClient->Disconnect();
    FLink.Dropped(why);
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

    // Sized before the connect: the window the camera may fill is fixed at the handshake.
    FClient->ReceiveBuffer = FixedReceiveBuffer.value_or(FLag.ReceiveBuffer());
    bool connected = false;
    FLink.AttemptStarts();
    try {
        FClient->Connect(FRequest.Host(), FRequest.Port()); // runs ClientConnected
        connected = FClient->Connected();
    } catch (const ELineClientAborted&) {
        return false;
    } catch (const StallTest::ReportFailed&) {
        throw;
    } catch (...) {
        FLink.AttemptFailed(std::current_exception());
    }
    FLink.AttemptEnded(connected);
    if (connected)
        FParts.Restart();
    else
        FStall.Run();
    return connected;
}

void TMJPEGDecoderThread::ClientConnected()
{
    FLink.Exchanging();
    SendMessage(false, QStringLiteral("Connected, sending request"));
    const ResponseHead head = FRequest.Exchange(*FClient);
    switch (head.What) {
    case ResponseHead::Kind::NoAnswer: // Exchange throws for it
        return;
    case ResponseHead::Kind::TooLong:
        SendMessage(true, QStringLiteral("MJPEG-Decoder header exception"));
        throw Exception(QStringLiteral("The response head is longer than %1 lines or %2 bytes")
                            .arg(MaxHeadLines)
                            .arg(MaxHeadBytes));
    case ResponseHead::Kind::Challenge:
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
        FLag.Connected();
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
        SendMessage(true, FRequest.HeadLines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        FClient->Disconnect();
        return;
    }
}

// A worker asked to stop hands over to nobody. A failure loses only the head start: the owner
// can still do the work when the image arrives.
void TMJPEGDecoderThread::PrepareImage(const TMemoryStream& stream) noexcept
{
    if (PrepareProc && FActive)
        Quietly([&] { PrepareProc(&stream); });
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
    if (!FClient->Connected())
        FLink.FoundClosed();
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
        const qsizetype bytes = stream.size();
        std::optional<double> stamp = FLag.PartStamp();
        if (DropLateImages)
            FSkipped += FParts.TakeNewest(stream, stamp);
        FLag.ImageRead(bytes, stamp);
        PrepareImage(stream);
        SendFrame(&stream);
        if (!DropLateImages)
            FParts.Delivered();
        // The picture is fresh, and images flow again.
        FPolicy.ImageNow();
        if (!FPolicy.Flowing())
            SendState(StateConnected);
        FPolicy.SetFlowing(true);
        FStall.Arm();
        FLag.Follow(JumpToLive);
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
                FLag.PartRead();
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
        Quietly([this] { SendMessage(true, QStringLiteral("MJPEG-Decoder thread exception")); });
    }
    Quietly([this] { SendEmptyFrame(); });
    Quietly([this] { Disconnect(); });
    FActive = false;
    FPolicy.SetFlowing(false);
    FStall.Arm();
}

#include "camera/MJPEGDecoderUnit.h"

#include "camera/MJPEGDecoderThread.h"
#include "camera/StreamWorkerList.h"
#include "platform/core/Timer.h"

std::shared_ptr<TMJPEGDecoder> TMJPEGDecoder::Create()
{
    return std::shared_ptr<TMJPEGDecoder>(new TMJPEGDecoder());
}

TMJPEGDecoder::TMJPEGDecoder() : ConnectTimer(new TTimer(this))
{
    ConnectTimer->SetInterval(RestartInterval);
    ConnectTimer->SetEnabled(false);
    ConnectTimer->OnTimer = [this](QObject* sender) { ConnectTimerTimer(sender); };
}

TMJPEGDecoder::~TMJPEGDecoder()
{
    // A worker holds its decoder until its end notification has run, so a worker still
    // referred to here has been stopped and joined at process exit: nothing to wait for.
    if (FThread)
        FThread->SetActive(false);
    ConnectTimer->SetEnabled(false);
}

void TMJPEGDecoder::Connect(const QString& URL, const QString& User, const QString& Pass)
{
    FURL = URL;
    FUser = User;
    FPass = Pass;
    StartThread();
    UpdateStatus([&] { FStatus.Start(URL, !User.isEmpty()); });
}

template <class Change>
void TMJPEGDecoder::UpdateStatus(Change change)
{
    const QString before = FStatus.Text();
    change();
    if (const TMJPEGMessageEvent event = OnStatus; event && FStatus.Text() != before)
        event(this, FStatus.Text());
}

void TMJPEGDecoder::Disconnect()
{
    if (FThread)
        FThread->SetActive(false);
    FConnecting = false;
}

bool TMJPEGDecoder::RestartTimerEnabled() const
{
    return ConnectTimer->Enabled();
}

void TMJPEGDecoder::StartThread()
{
    if (FThread && !FThread->Finished()) {
        FThread->SetActive(false);
        FConnecting = true;
        ConnectTimer->SetEnabled(true);
        return;
    }
    // The worker's callbacks hold this decoder, keeping it valid for every report.
    const std::shared_ptr<TMJPEGDecoder> self = shared_from_this();
    auto worker = std::make_shared<TMJPEGDecoderThread>(
        [self](pMStream Stream) { self->ThreadFrame(Stream); }, [self](int State) { self->ThreadState(State); },
        [self](bool Error, const QString& Msg) { self->ThreadMessage(Error, Msg); });
    FThread = worker;
    try {
        worker->Connect(FURL, FUser, FPass);
    } catch (...) {
        // Never started, it would block every later restart: let it go at once.
        FThread.reset();
        throw;
    }
    worker->OnTerminate = [self](TMJPEGDecoderThread* Sender) { self->ThreadTerminate(Sender); };
    worker->LinkProc = [self](const StreamLinkEvent& Event) { self->ThreadLink(Event); };
    worker->PrepareProc = OnPrepareFrame;
    worker->DropLateImages = DropLateFrames;
    worker->FixedReceiveBuffer = FixedReceiveBuffer;
    worker->JumpToLive = JumpToLive;
    StartStreamWorker(worker);
    FConnecting = false;
}

void TMJPEGDecoder::ConnectTimerTimer(QObject*)
{
    if (FConnecting)
        StartThread();
    else
        ConnectTimer->SetEnabled(false);
}

// Each report calls a copy of the event: a handler may clear or replace the event it runs from.
void TMJPEGDecoder::ThreadFrame(pMStream Stream)
{
    if (const TMJPEGFrameEvent event = OnFrame)
        event(this, Stream);
    // After the frame: a view's text goes once its picture is there.
    UpdateStatus([&] { FStatus.Frame(!Stream->isEmpty()); });
}

void TMJPEGDecoder::ThreadState(int State)
{
    TNotifyEvent event;
    switch (State) {
    case StateDisconnected:
        event = OnDisconnected;
        break;
    case StateConnected:
        event = OnConnected;
        break;
    case StateTimeOut:
        event = OnTimeOut;
        break;
    default:
        break;
    }
    if (event)
        event(this);
    UpdateStatus([&] { FStatus.State(State); });
}

void TMJPEGDecoder::ThreadMessage(bool Error, const QString& Msg)
{
    if (const TMJPEGMessageEvent event = Error ? OnError : OnMessage)
        event(this, Msg);
}

void TMJPEGDecoder::ThreadLink(const StreamLinkEvent& Event)
{
    UpdateStatus([&] { FStatus.Link(Event); });
}

void TMJPEGDecoder::ThreadTerminate(TMJPEGDecoderThread* Sender)
{
    // An old worker may end after its successor has started (a tick between its end and this
    // notification): only the current worker's end empties the reference.
    if (FThread.get() == Sender)
        FThread.reset();
}

#include "link/TRCSocket.h"

#include "platform/core/ErrorReport.h"

#include <QSocketNotifier>
#include <algorithm>

namespace {

SocketOptions LinkSocketOptions()
{
    SocketOptions options;
    // Each record must leave at once; Nagle would hold it back behind the previous one's ACK
    // and break the 10 ms pacing of the sticks.
    options.NoDelay = true;
    options.SendBufferSize = LinkSendBufferSize;
    options.NotSentLowWater = LinkNotSentLowWater;
    options.UnacknowledgedTimeout = LinkUnacknowledgedTimeout;
    return options;
}

int Milliseconds(std::chrono::steady_clock::duration d)
{
    return int(std::max<std::chrono::milliseconds::rep>(0, std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

// Stops watching: a watcher may be the one whose call runs now, so it goes later.
void Unwatch(QSocketNotifier*& watch)
{
    if (!watch)
        return;
    watch->setEnabled(false);
    watch->deleteLater();
    watch = nullptr;
}

} // namespace

TRCSocket::TRCSocket() : FClientSocket(LinkSocketOptions()), port(VehicleCommandPort)
{
    FTryTimer.setSingleShot(true);
    FStaleTimer.setSingleShot(true);
    FTryTimer.callOnTimeout(&FAnchor, [this] { RunGuarded([this] { TryTimeUp(); }); });
    FStaleTimer.callOnTimeout(&FAnchor, [this] { RunGuarded([this] { CheckStale(); }); });
}

TRCSocket::~TRCSocket()
{
    // The last records (the stop at the program's end) still go if the connection takes them
    // within a short bound: a connect under way may end, a record that waits may be written.
    // Nobody is told anything any more.
    OnConnected = nullptr;
    OnFailure = nullptr;
    CurrentState = nullptr;
    const auto deadline = Clock::now() + LinkFarewellBound;
    while (FConnecting || (Connected && (!FPending.Empty() || !FTorn.isEmpty()))) {
        if (NativeSocket::Wait(FClientSocket.Handle(), NativeSocket::Direction::Output, deadline) !=
            NativeSocket::WaitResult::Ready)
            break;
        RunGuarded([this] { FConnecting ? ConnectEnded() : Flush(); });
    }
    ++FGeneration;
    Unwatch(FReadWatch);
    Unwatch(FWriteWatch);
    FClientSocket.Close();
}

void TRCSocket::Send(PackRec data, int)
{
    const auto now = Clock::now();
    if (Connected && FTorn.isEmpty() && FPending.Empty() && FClientSocket.Writable()) {
        if (WriteRecord(data, now))
            return;
        if (!Connected)
            return; // lost on the way: the report follows from the event loop
    }
    FPending.Add(data, now);
    if (Connected)
        WatchOutput(true);
    else if (!FConnecting && !FReportPending)
        Open();
}

void TRCSocket::Open(std::chrono::milliseconds bound, bool anew)
{
    FReportPending = false;
    if (Connected && !FClientSocket.PeerClosed())
        return;
    if (FConnecting && !anew)
        return;
    // A car that restarted has ended the old connection: a record written into it would be
    // taken by our system and lost.
    CloseConnection();
    FDeadline = Clock::now() + bound;
    FConnecting = true;
    try {
        StartTry();
    } catch (...) {
        // Nothing can go to an address that cannot even be tried.
        CloseConnection();
        FPending.Clear();
        throw;
    }
}

void TRCSocket::Disconnect()
{
    ++FGeneration;
    FReportPending = false;
    CloseConnection();
    FPending.Clear();
    FLedger.Forget();
    FResent = false;
    FQuickEnds = 0;
}

bool TRCSocket::CarMayHoldOtherThan(const PackRec& state) const
{
    const std::vector<PackRec> held = FLedger.MayHold();
    return std::any_of(held.begin(), held.end(), [&](const PackRec& r) { return r.X != state.X || r.Y != state.Y; });
}

void TRCSocket::StartTry()
{
    Unwatch(FWriteWatch);
    if (FClientSocket.StartConnect(ip, port)) {
        Established();
        return;
    }
    FWriteWatch = NativeSocket::Watch(FClientSocket.Handle(), NativeSocket::Direction::Output, &FAnchor,
                                      [this] { RunGuarded([this] { ConnectEnded(); }); });
    FTryTimer.start(std::min(Milliseconds(FDeadline - Clock::now()), int(LinkHandshakeInterval.count())));
}

void TRCSocket::ConnectEnded()
{
    if (!FConnecting)
        return;
    Unwatch(FWriteWatch);
    FTryTimer.stop();
    try {
        FClientSocket.FinishConnect();
    } catch (const ESocketError& e) {
        Fail(LinkFailure::Kind::Refused, e.Message());
        return;
    }
    Established();
}

void TRCSocket::TryTimeUp()
{
    if (!FConnecting)
        return;
    if (Clock::now() >= FDeadline) {
        Fail(LinkFailure::Kind::Unanswered, SocketTimeout("connect").Message());
        return;
    }
    // The system would wait ever longer before its next handshake: begin a fresh one now.
    try {
        FClientSocket.CloseAbortively();
        StartTry();
    } catch (const ESocketError& e) {
        Fail(LinkFailure::Kind::Refused, e.Message());
    }
}

void TRCSocket::Established()
{
    FConnecting = false;
    Connected = true;
    FConnectedAt = Clock::now();
    FLedger.NewConnection();
    FAckWatch = NativeSocket::QueuedBytes(FClientSocket.Handle()).has_value();
    FReadWatch = NativeSocket::Watch(FClientSocket.Handle(), NativeSocket::Direction::Input, &FAnchor,
                                     [this] { RunGuarded([this] { PeerActivity(); }); });
    // The car may hold a move from before (one cut off on an earlier connection): the first
    // record then says where the sticks stand now; moves that waited are older than that.
    const unsigned generation = FGeneration;
    if (CurrentState) {
        const PackRec state = CurrentState();
        if (FPending.DropMoves() || CarMayHoldOtherThan(state))
            if (!WriteRecord(state, Clock::now()))
                return;
    }
    Flush();
    if (generation == FGeneration && Connected && OnConnected)
        OnConnected();
}

void TRCSocket::Flush()
{
    while (Connected) {
        if (!FTorn.isEmpty()) {
            try {
                const std::size_t taken = FClientSocket.Send(FTorn.constData(), std::size_t(FTorn.size()));
                FLedger.Handed(taken);
                FTorn.remove(0, qsizetype(taken));
            } catch (const ESocketError& e) {
                Fail(LinkFailure::Kind::Lost, e.Message());
                return;
            }
            if (!FTorn.isEmpty())
                break;
        }
        if (FPending.Empty()) {
            WatchOutput(false);
            return;
        }
        if (!FClientSocket.Writable())
            break;
        const auto now = Clock::now();
        const std::optional<PendingRecords::Entry> next = FPending.TakeFresh(now, RecordFreshness);
        if (!next)
            continue;
        // A move that waited goes as the sticks stand now.
        const bool move = next->Record.mode == ModeMove;
        if (!WriteRecord(move && CurrentState ? CurrentState() : next->Record, move ? now : next->Made))
            return;
    }
    if (Connected)
        WatchOutput(true);
}

bool TRCSocket::WriteRecord(const PackRec& record, Clock::time_point made)
{
    const PackBytes bytes = EncodePackRec(record);
    std::size_t taken = 0;
    try {
        taken = FClientSocket.Send(bytes.data(), bytes.size());
    } catch (const ESocketError& e) {
        if (FResent) {
            Fail(LinkFailure::Kind::Lost, e.Message());
            return false;
        }
        // The connection died unseen (the car restarted): the record goes on a new one, once.
        FResent = true;
        CloseConnection();
        FPending.PutBack(record, made);
        FDeadline = Clock::now() + LinkConnectTimeout;
        FConnecting = true;
        try {
            StartTry();
        } catch (const ESocketError& again) {
            Fail(LinkFailure::Kind::Refused, again.Message());
        }
        return false;
    }
    FResent = false;
    if (taken == 0) {
        // Nothing taken after all: it waits first.
        FPending.PutBack(record, made);
        WatchOutput(true);
        return true;
    }
    FLedger.Written(record, made);
    FLedger.Handed(taken);
    if (taken < bytes.size()) {
        // The rest goes before anything else, or the car would read the records askew.
        FTorn = QByteArray(reinterpret_cast<const char*>(bytes.data()) + taken, qsizetype(bytes.size() - taken));
        WatchOutput(true);
    }
    ArmStaleCheck();
    return true;
}

void TRCSocket::WatchOutput(bool on)
{
    if (!on) {
        Unwatch(FWriteWatch);
        return;
    }
    if (!FWriteWatch)
        FWriteWatch = NativeSocket::Watch(FClientSocket.Handle(), NativeSocket::Direction::Output, &FAnchor,
                                          [this] { RunGuarded([this] { Flush(); }); });
}

void TRCSocket::ArmStaleCheck()
{
    if (!FAckWatch || FStaleTimer.isActive())
        return;
    if (const auto oldest = FLedger.OldestUnacknowledged())
        FStaleTimer.start(Milliseconds(*oldest + LinkStaleAfter - Clock::now()));
}

void TRCSocket::CheckStale()
{
    if (!Connected)
        return;
    const std::optional<NativeSocket::SendQueue> queue = NativeSocket::QueuedBytes(FClientSocket.Handle());
    if (!queue)
        return;
    FLedger.Acknowledged(std::uint64_t(std::max(0L, queue->Unacknowledged)));
    const auto oldest = FLedger.OldestUnacknowledged();
    if (!oldest)
        return;
    if (Clock::now() - *oldest < LinkStaleAfter) {
        ArmStaleCheck();
        return;
    }
    // Nothing in flight, something unsent and nothing lost: the peer's window is shut, nothing
    // there reads.
    const bool windowShut = !queue->Retransmitting && queue->Unsent > 0 && queue->Unsent >= queue->Unacknowledged;
    Fail(windowShut ? LinkFailure::Kind::NotACar : LinkFailure::Kind::Lost, SocketTimeout("send").Message());
}

void TRCSocket::PeerActivity()
{
    if (!Connected)
        return;
    try {
        FClientSocket.DropInput();
    } catch (const ESocketError& e) {
        // A car that restarts ends a connection now and then; a peer that ends every one at once
        // is not a car.
        if (Clock::now() - FConnectedAt < LinkProbation)
            ++FQuickEnds;
        else
            FQuickEnds = 0;
        Fail(FQuickEnds >= LinkQuickEndsNotACar ? LinkFailure::Kind::NotACar : LinkFailure::Kind::Lost, e.Message());
    }
}

void TRCSocket::Fail(LinkFailure::Kind kind, const QString& message)
{
    // What arrived, as exactly as the system still tells it, before the connection goes.
    if (Connected && FAckWatch)
        if (const auto queue = NativeSocket::QueuedBytes(FClientSocket.Handle()))
            FLedger.Acknowledged(std::uint64_t(std::max(0L, queue->Unacknowledged)));
    CloseConnection();
    FPending.Clear();
    // Told from the event loop, never inside the caller's send: the caller's handler finishes
    // first, and a box opened later cannot re-enter it.
    // Until then a send only waits: the report's reader decides what is tried next.
    FReportPending = true;
    const unsigned generation = FGeneration;
    const LinkFailure failure{kind, message};
    QTimer::singleShot(0, &FAnchor, [this, generation, failure] {
        if (generation != FGeneration)
            return;
        FReportPending = false;
        if (OnFailure)
            RunGuarded([&] { OnFailure(failure); });
    });
}

void TRCSocket::CloseConnection()
{
    Unwatch(FReadWatch);
    Unwatch(FWriteWatch);
    FTryTimer.stop();
    FStaleTimer.stop();
    // Abortive: nothing queued or in flight in a connection given up is delivered later.
    FClientSocket.CloseAbortively();
    FTorn.clear();
    Connected = false;
    FConnecting = false;
}

/*
 * Connects to a host by name over TCP and moves bytes through one non-blocking socket. Open
 * resolves the name, tries its addresses in turn under one deadline and throws when none connects.
 * After that, Wait tells when to call Receive or Send, and both return 0 when the call is to be
 * repeated later. Abort raises a wake signal that the socket waits and Sleep share, and nothing
 * here lowers it again.
 */
#include "platform/core/SocketTransport.h"

#include "platform/core/WakeSignal.h"

namespace {

using NativeSocket::WaitResult;

NativeSocket::Direction ToNative(ByteTransport::Direction direction)
{
    return direction == ByteTransport::Direction::Input ? NativeSocket::Direction::Input : NativeSocket::Direction::Output;
}

} // namespace

SocketTransport::SocketTransport() : FWake(std::make_unique<WakeSignal>())
{
}

SocketTransport::~SocketTransport()
{
    Close();
}

void SocketTransport::Abort()
{
    // The wake signal ends a socket wait or a Sleep; the resolver is not given it, so a look-up
    // has to be cancelled separately.
    FWake->Raise();
    FResolver.Cancel();
}

bool SocketTransport::Aborted() const
{
    return FWake->Raised();
}

bool SocketTransport::Sleep(Clock::time_point until)
{
    return FWake->SleepUntil(until);
}

void SocketTransport::Open(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
                           Interruption& interruption)
{
    // One deadline covers the look-up and all connects: of a 5 s timeout, a look-up of 2 s leaves
    // 3 s for the addresses together.
    const auto deadline = Clock::now() + timeout;
    const NameResolver::Result resolved = FResolver.Resolve(host, port, deadline);
    switch (resolved.Status) {
    case NameResolver::Outcome::Found:
        break;
    case NameResolver::Outcome::Cancelled:
        throw ELineClientAborted();
    case NameResolver::Outcome::TimedOut:
        throw ELineClientError(QStringLiteral("Connect timed out while resolving %1").arg(host),
                               ConnectFailure{ConnectFailure::Kind::TimedOut, 0, QString()});
    case NameResolver::Outcome::NotFound:
        throw ELineClientError(QStringLiteral("Host not found: %1 (%2)").arg(host, resolved.Failure),
                               ConnectFailure{ConnectFailure::Kind::NotFound, resolved.Code, resolved.Failure});
    }

    // This text and code 0 stand when no address got as far as a failed connect, as when no socket
    // could be opened.
    QString failure = QStringLiteral("Cannot connect to %1").arg(host);
    int failureCode = 0;
    for (const NativeSocket::Address& a : resolved.Addresses) {
        // A failed attempt leaves the socket closed, so an open one here means that the previous
        // address connected.
        if (FSocket.IsOpen())
            break;
        FSocket = NativeSocket::OpenStream(a);
        if (!FSocket.IsOpen())
            continue;
        // Options that must be in force before the connect go here.
        NativeSocket::SetOption(FSocket, NativeSocket::Option::NoDelay, 1);
        // On a blocking socket the connect itself could outlast the deadline and would not notice
        // an abort.
        if (!NativeSocket::SetNonBlocking(FSocket, true)) {
            Close();
            continue;
        }
        int error = 0;
        WaitResult result = NativeSocket::ConnectBefore(FSocket, a, interruption.Until(deadline), FWake.get(), error);
        // The caller's interruption came first: the connect goes on after it.
        while (result == WaitResult::TimedOut && Clock::now() < deadline) {
            try {
                interruption.Due();
            } catch (...) {
                // Due may throw to give up the connect. Closing first keeps IsOpen from reporting
                // a socket that never connected.
                Close();
                throw;
            }
            result = NativeSocket::Wait(FSocket, NativeSocket::Direction::Output, interruption.Until(deadline), FWake.get());
            // A socket becomes writable when its connect ends, well or badly, so Ready alone
            // proves nothing and the pending error decides.
            error = result == WaitResult::Failed ? NativeSocket::LastError()
                    : result == WaitResult::Ready ? NativeSocket::PendingError(FSocket)
                                                  : 0;
            // A refused connect arrives here as Ready with an error; as Failed it lets the loop go
            // on to the next address.
            if (error != 0)
                result = WaitResult::Failed;
        }
        switch (result) {
        case WaitResult::Ready:
            break;
        // The deadline is shared, so no time is left for the remaining addresses and the whole
        // Open ends here. A timeout of 1500 ms reads as 1.5 s.
        case WaitResult::TimedOut: {
            Close();
            const QString reason = QStringLiteral("no answer within %1 s").arg(timeout.count() / 1000.0);
            throw ELineClientError(QStringLiteral("Cannot connect to %1: %2").arg(host, reason),
                                   ConnectFailure{ConnectFailure::Kind::TimedOut, 0, reason});
        }
        case WaitResult::Woken:
            Close();
            throw ELineClientAborted();
        case WaitResult::Failed:
            // Each failure replaces the one before, so the exception after the loop reports the
            // last failed connect. The text is made before Close.
            failure = QStringLiteral("Cannot connect to %1: %2").arg(host, NativeSocket::ErrorText(error));
            failureCode = error;
            Close();
            break;
        }
    }
    if (!FSocket.IsOpen())
        throw ELineClientError(failure, NativeSocket::ConnectFailureOf(failureCode));
}

bool SocketTransport::IsOpen() const
{
    return FSocket.IsOpen();
}

bool SocketTransport::Wait(Direction direction, Clock::time_point deadline)
{
    if (Aborted())
        throw ELineClientAborted();
    const WaitResult result = NativeSocket::Wait(FSocket, ToNative(direction), deadline, FWake.get());
    switch (result) {
    case WaitResult::Ready:
        return true;
    case WaitResult::TimedOut:
        return false;
    case WaitResult::Woken:
        throw ELineClientAborted();
    case WaitResult::Failed:
        break;
    }
    throw ELineClientError(QStringLiteral("Socket wait failed: %1").arg(NativeSocket::ErrorText(NativeSocket::LastError())));
}

qsizetype SocketTransport::Receive(char* buffer, qsizetype size)
{
    // size must be above 0, because a result of 0 is taken as the peer's end.
    const long received = NativeSocket::Receive(FSocket, buffer, std::size_t(size));
    if (received > 0)
        return received;
    if (received < 0) {
        const int error = NativeSocket::LastError();
        // Nothing has arrived yet or a signal cut the call short: the connection stays open, and 0
        // tells the caller to wait again.
        if (NativeSocket::IsWouldBlock(error) || NativeSocket::IsInterrupted(error))
            return 0;
    }
    Close(); // end of input, or a reset: either way nothing more will come
    return -1;
}

qsizetype SocketTransport::Send(const char* data, qsizetype size)
{
    const long sent = NativeSocket::Send(FSocket, data, std::size_t(size));
    // May be less than size; the caller sends the rest.
    if (sent > 0)
        return sent;
    // Read before Close, which could overwrite the system's last error.
    const int error = NativeSocket::LastError();
    if (sent < 0 && (NativeSocket::IsWouldBlock(error) || NativeSocket::IsInterrupted(error)))
        return 0;
    Close();
    throw ELineClientError(QStringLiteral("Write failed: %1").arg(NativeSocket::ErrorText(error)));
}

void SocketTransport::Close()
{
    FSocket.Close();
}

#include "platform/core/StreamSocket.h"

#include "platform/core/NativeSocket.h"

#include <utility>

namespace {

using NativeSocket::Option;
using NativeSocket::SocketHandle;

[[noreturn]] void RaiseTimeout(const char* api)
{
    throw ESocketTimeout(QStringLiteral("Timeout on API '%1'").arg(QLatin1String(api)));
}

[[noreturn]] void RaiseSocketError(int code, const char* api)
{
    if (code == 0)
        throw ESocketError(QStringLiteral("Network socket error on API '%1'").arg(QLatin1String(api)));
    if (NativeSocket::IsTimedOut(code))
        RaiseTimeout(api);
    // One pass over all three, so a '%' in the system's text is never taken for a placeholder.
    throw ESocketError(QStringLiteral("Network socket error: %1, on API '%2'")
                           .arg(NativeSocket::ErrorText(code), QLatin1String(api)));
}

void ApplyOptions(const SocketHandle& s, const SocketOptions& options)
{
    if (options.NoDelay && !NativeSocket::SetOption(s, Option::NoDelay, 1))
        RaiseSocketError(NativeSocket::LastError(), "setsockopt");
    if (options.SendBufferSize > 0 && !NativeSocket::SetOption(s, Option::SendBuffer, options.SendBufferSize))
        RaiseSocketError(NativeSocket::LastError(), "setsockopt");
    if (options.SendTimeout.count() > 0 && !NativeSocket::SetSendTimeout(s, options.SendTimeout))
        RaiseSocketError(NativeSocket::LastError(), "setsockopt");
}

void ConnectNative(const SocketHandle& s, const NativeSocket::Address& target, std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0) {
        if (!NativeSocket::Connect(s, target))
            RaiseSocketError(NativeSocket::LastError(), "connect");
        return;
    }
    // A bounded connect: start it without blocking, wait for its end, then make the socket
    // blocking again for the sends.
    if (!NativeSocket::SetNonBlocking(s, true))
        RaiseSocketError(NativeSocket::LastError(), "connect");
    int error = 0;
    switch (NativeSocket::ConnectBefore(s, target, NativeSocket::Clock::now() + timeout, nullptr, error)) {
    case NativeSocket::WaitResult::Ready:
        break;
    case NativeSocket::WaitResult::TimedOut:
    case NativeSocket::WaitResult::Woken: // no wake signal is given
        RaiseTimeout("connect");
    case NativeSocket::WaitResult::Failed:
        RaiseSocketError(error, "connect");
    }
    if (!NativeSocket::SetNonBlocking(s, false))
        RaiseSocketError(NativeSocket::LastError(), "connect");
}

} // namespace

SocketLayer::SocketLayer() : FStarted(NativeSocket::StartUp())
{
}

SocketLayer::~SocketLayer()
{
    if (FStarted)
        NativeSocket::CleanUp();
}

TSocket::~TSocket()
{
    Close();
}

void TSocket::Connect(const QString& address, std::uint16_t port)
{
    Close();
    // Numeric dotted-decimal IPv4 only: a host name, blanks around the address or an IPv6
    // address are refused without any look-up.
    const std::optional<NativeSocket::Address> target = NativeSocket::Address::IPv4(address, port);
    if (!target)
        throw ESocketError(QStringLiteral("No address specified"));

    SocketHandle pending = NativeSocket::OpenStream(*target);
    if (!pending.IsOpen())
        RaiseSocketError(NativeSocket::LastError(), "socket");
    // A failure from here on closes the new socket with the handle.
    ApplyOptions(pending, FOptions);
    ConnectNative(pending, *target, FOptions.ConnectTimeout);
    FHandle = std::move(pending);
}

long TSocket::Send(const void* data, std::size_t size)
{
    const bool bounded = FOptions.SendTimeout.count() > 0;
    long sent = 0;
    int code = 0;
    do {
        sent = NativeSocket::Send(FHandle, static_cast<const char*>(data), size);
        code = sent < 0 ? NativeSocket::LastError() : 0;
    } while (sent < 0 && NativeSocket::IsInterrupted(code));
    if (sent < 0) {
        // On a blocking socket "would block" means that the send time-out ran out.
        if (bounded && NativeSocket::IsWouldBlock(code))
            RaiseTimeout("send");
        RaiseSocketError(code, "send");
    }
    // The time-out can also end a send after part of the bytes.
    if (bounded && std::size_t(sent) < size)
        RaiseTimeout("send");
    return sent;
}

void TSocket::Close()
{
    FHandle.Close();
}

bool TSocket::IsOpen() const
{
    return FHandle.IsOpen();
}

bool TSocket::PeerClosed() const
{
    return FHandle.IsOpen() && NativeSocket::PeerEnded(FHandle);
}

#include "platform/core/StreamSocket.h"

#include "platform/core/NativeSocket.h"

#include <utility>

namespace {

using NativeSocket::Option;
using NativeSocket::SocketHandle;

[[noreturn]] void RaiseLast(const char* api)
{
    throw SocketError(NativeSocket::LastError(), api);
}

void ApplyOptions(const SocketHandle& s, const SocketOptions& options)
{
    if (options.NoDelay && !NativeSocket::SetOption(s, Option::NoDelay, 1))
        RaiseLast("setsockopt");
    if (options.SendBufferSize > 0 && !NativeSocket::SetOption(s, Option::SendBuffer, options.SendBufferSize))
        RaiseLast("setsockopt");
    // Not every system has these two; where one is missing, the bounds above it stand alone.
    if (options.NotSentLowWater > 0 && NativeSocket::Supports(Option::NotSentLowWater) &&
        !NativeSocket::SetOption(s, Option::NotSentLowWater, options.NotSentLowWater))
        RaiseLast("setsockopt");
    if (options.UnacknowledgedTimeout.count() > 0 && NativeSocket::Supports(Option::UnacknowledgedTimeout) &&
        !NativeSocket::SetOption(s, Option::UnacknowledgedTimeout, int(options.UnacknowledgedTimeout.count())))
        RaiseLast("setsockopt");
    if (!NativeSocket::SetNonBlocking(s, true))
        RaiseLast("socket");
}

} // namespace

ESocketError SocketError(int code, const char* api)
{
    if (code == 0)
        return ESocketError(QStringLiteral("Network socket error on API '%1'").arg(QLatin1String(api)));
    if (NativeSocket::IsTimedOut(code))
        return SocketTimeout(api);
    // One pass over both, so a '%' in the system's text is never taken for a placeholder.
    return ESocketError(QStringLiteral("Network socket error: %1, on API '%2'")
                            .arg(NativeSocket::ErrorText(code), QLatin1String(api)));
}

ESocketTimeout SocketTimeout(const char* api)
{
    return ESocketTimeout(QStringLiteral("Timeout on API '%1'").arg(QLatin1String(api)));
}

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

bool TSocket::StartConnect(const QString& address, std::uint16_t port)
{
    Close();
    // Numeric addresses only: a host name or blanks around the address are refused without any
    // look-up.
    const std::optional<NativeSocket::Address> target = NativeSocket::Address::Numeric(address, port);
    if (!target)
        throw ESocketError(QStringLiteral("No address specified"));

    SocketHandle pending = NativeSocket::OpenStream(*target);
    if (!pending.IsOpen())
        RaiseLast("socket");
    // A failure from here on closes the new socket with the handle.
    ApplyOptions(pending, FOptions);
    bool connected = NativeSocket::Connect(pending, *target);
    if (!connected) {
        const int error = NativeSocket::LastError();
        if (!NativeSocket::IsConnectInProgress(error))
            throw SocketError(error, "connect");
    }
    FHandle = std::move(pending);
    return connected;
}

void TSocket::FinishConnect()
{
    if (const int error = NativeSocket::PendingError(FHandle)) {
        Close();
        throw SocketError(error, "connect");
    }
}

std::size_t TSocket::Send(const void* data, std::size_t size)
{
    long sent = 0;
    int code = 0;
    do {
        sent = NativeSocket::Send(FHandle, static_cast<const char*>(data), size);
        code = sent < 0 ? NativeSocket::LastError() : 0;
    } while (sent < 0 && NativeSocket::IsInterrupted(code));
    if (sent >= 0)
        return std::size_t(sent);
    if (NativeSocket::IsWouldBlock(code))
        return 0;
    throw SocketError(code, "send");
}

bool TSocket::Writable() const
{
    return FHandle.IsOpen() && NativeSocket::WritableNow(FHandle);
}

void TSocket::DropInput()
{
    char scrap[512];
    for (;;) {
        const long got = NativeSocket::Receive(FHandle, scrap, sizeof scrap);
        if (got == 0)
            throw SocketError(NativeSocket::PeerEndedCode(), "send");
        if (got > 0)
            continue;
        const int code = NativeSocket::LastError();
        if (NativeSocket::IsInterrupted(code))
            continue;
        if (NativeSocket::IsWouldBlock(code))
            return;
        throw SocketError(code, "send");
    }
}

void TSocket::Close()
{
    FHandle.Close();
}

void TSocket::CloseAbortively()
{
    NativeSocket::CloseAbortively(FHandle);
}

bool TSocket::IsOpen() const
{
    return FHandle.IsOpen();
}

bool TSocket::PeerClosed() const
{
    return FHandle.IsOpen() && NativeSocket::PeerEnded(FHandle);
}

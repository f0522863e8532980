#include "platform/core/LineClient.h"

#include "platform/core/ReplaySource.h"
#include "platform/core/Text.h"
#include "platform/core/WakeSignal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr qsizetype ReceiveChunk = 64 * 1024;
// What a line read receives at a time: a part's header lines and a little more. The image after
// them is then mostly received straight into its own buffer by ReadStream, not copied through
// the input buffer.
constexpr qsizetype LineChunk = 8 * 1024;
// Writes are a few short request lines; a peer that takes none of them for this long is gone.
constexpr std::chrono::milliseconds WriteTimeout{5000};

QString DecodeLine(const char* data, qsizetype size)
{
    QString line(size, Qt::Uninitialized);
    QChar* out = line.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out[i] = byte < 0x80 ? QChar(byte) : QChar(QChar::ReplacementCharacter);
    }
    return line;
}

using NativeSocket::Direction;
using NativeSocket::WaitResult;

} // namespace

ELineClientAborted::ELineClientAborted() : ELineClientError(QStringLiteral("Connection aborted")) {}

LineClient::LineClient() : FWake(std::make_unique<WakeSignal>())
{
}

LineClient::~LineClient()
{
    CloseSocket();
}

void LineClient::Abort()
{
    FWake->Raise();
    FResolver.Cancel();
}

bool LineClient::Aborted() const
{
    return FWake->Raised();
}

void LineClient::ThrowAborted() const
{
    throw ELineClientAborted();
}

bool LineClient::Pause(std::chrono::milliseconds duration)
{
    if (Aborted())
        return false;
    if (FReplay)
        return true; // replayed connections are there at once: nothing to wait for
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        if (!FWake->SleepUntil(WaitEnd(deadline)))
            return false;
        WakeIfDue();
    }
    return !Aborted();
}

LineClient::Clock::time_point LineClient::WaitEnd(Clock::time_point deadline) const
{
    return OnWake ? std::min(deadline, WakeAt) : deadline;
}

void LineClient::WakeIfDue()
{
    if (OnWake && Clock::now() >= WakeAt) {
        WakeAt = Clock::time_point::max();
        OnWake();
    }
}

// Waits until the socket is ready for input or output; false when the deadline passes first.
bool LineClient::WaitFor(Direction direction, Clock::time_point deadline)
{
    for (;;) {
        if (Aborted())
            ThrowAborted();
        if (FReplay)
            return true; // replayed input is always ready, and nothing waits to be written
        const WaitResult result = NativeSocket::Wait(FSocket, direction, WaitEnd(deadline), FWake.get());
        const int error = result == WaitResult::Failed ? NativeSocket::LastError() : 0;
        if (result == WaitResult::Woken)
            ThrowAborted();
        WakeIfDue();
        switch (result) {
        case WaitResult::Ready:
            return true;
        case WaitResult::TimedOut:
            if (Clock::now() >= deadline)
                return false;
            break; // the caller's wake came first: wait on
        case WaitResult::Woken:
            break;
        case WaitResult::Failed:
            throw ELineClientError(QStringLiteral("Socket wait failed: %1").arg(NativeSocket::ErrorText(error)));
        }
    }
}

void LineClient::Connect(const QString& host, std::uint16_t port)
{
    if (IsOpen())
        throw ELineClientError(QStringLiteral("Already connected"));
    if (host.isEmpty())
        throw ELineClientError(QStringLiteral("No host given"));
    if (port == 0)
        throw ELineClientError(QStringLiteral("No port given"));
    if (Aborted())
        ThrowAborted();

    if (FReplay)
        OpenReplay();
    else
        OpenSocket(host, port);

    DropInput();
    if (OnConnected) {
        try {
            OnConnected();
        } catch (...) {
            Disconnect();
            throw;
        }
    }
}

void LineClient::OpenSocket(const QString& host, std::uint16_t port)
{
    const auto deadline = Clock::now() + ConnectTimeout;
    const NameResolver::Result resolved = FResolver.Resolve(host, port, deadline);
    switch (resolved.Status) {
    case NameResolver::Outcome::Found:
        break;
    case NameResolver::Outcome::Cancelled:
        ThrowAborted();
    case NameResolver::Outcome::TimedOut:
        throw ELineClientError(QStringLiteral("Connect timed out while resolving %1").arg(host),
                               ConnectFailure{ConnectFailure::Kind::TimedOut, 0, QString()});
    case NameResolver::Outcome::NotFound:
        throw ELineClientError(QStringLiteral("Host not found: %1 (%2)").arg(host, resolved.Failure),
                               ConnectFailure{ConnectFailure::Kind::NotFound, resolved.Code, resolved.Failure});
    }

    QString failure = QStringLiteral("Cannot connect to %1").arg(host);
    int failureCode = 0;
    for (const NativeSocket::Address& a : resolved.Addresses) {
        if (FSocket.IsOpen())
            break;
        FSocket = NativeSocket::OpenStream(a);
        if (!FSocket.IsOpen())
            continue;
        NativeSocket::SetOption(FSocket, NativeSocket::Option::NoDelay, 1);
        if (!NativeSocket::SetNonBlocking(FSocket, true)) {
            CloseSocket();
            continue;
        }
        int error = 0;
        WaitResult result = NativeSocket::ConnectBefore(FSocket, a, WaitEnd(deadline), FWake.get(), error);
        // The caller's wake came first: the connect goes on after it.
        while (result == WaitResult::TimedOut && Clock::now() < deadline) {
            try {
                WakeIfDue();
            } catch (...) {
                CloseSocket();
                throw;
            }
            result = NativeSocket::Wait(FSocket, Direction::Output, WaitEnd(deadline), FWake.get());
            error = result == WaitResult::Failed ? NativeSocket::LastError()
                    : result == WaitResult::Ready ? NativeSocket::PendingError(FSocket)
                                                  : 0;
            if (error != 0)
                result = WaitResult::Failed;
        }
        switch (result) {
        case WaitResult::Ready:
            break;
        case WaitResult::TimedOut: {
            CloseSocket();
            const QString reason = QStringLiteral("no answer within %1 s").arg(ConnectTimeout.count() / 1000.0);
            throw ELineClientError(QStringLiteral("Cannot connect to %1: %2").arg(host, reason),
                                   ConnectFailure{ConnectFailure::Kind::TimedOut, 0, reason});
        }
        case WaitResult::Woken:
            CloseSocket();
            ThrowAborted();
        case WaitResult::Failed:
            failure = QStringLiteral("Cannot connect to %1: %2").arg(host, NativeSocket::ErrorText(error));
            failureCode = error;
            CloseSocket();
            break;
        }
    }
    if (!FSocket.IsOpen())
        throw ELineClientError(failure, NativeSocket::ConnectFailureOf(failureCode));
}

void LineClient::OpenReplay()
{
    if (!FReplay->Open()) {
        Abort(); // the input is used up: nothing will connect again
        ThrowAborted();
    }
}

void LineClient::ReplayFrom(QList<QByteArray> connections, qsizetype sliceSize)
{
    Disconnect();
    FReplay = std::make_unique<ReplaySource>(std::move(connections), sliceSize);
}

bool LineClient::IsOpen() const
{
    return FSocket.IsOpen() || (FReplay && FReplay->IsOpen());
}

bool LineClient::Connected()
{
    if (FInPos < FIn.size())
        return true;
    if (!IsOpen())
        return false;
    // Take what is there without waiting: a close by the peer shows as end of input.
    if (InputReady())
        ReceiveInput(LineChunk);
    return IsOpen() || FInPos < FIn.size();
}

// Whether input, or its end, can be received without waiting.
bool LineClient::InputReady()
{
    return FReplay || NativeSocket::ReadableNow(FSocket);
}

// Receives up to size bytes without waiting: the number received, 0 when nothing is there yet,
// -1 at the end of input or on a failure, after which the connection is closed.
qsizetype LineClient::Receive(char* buffer, qsizetype size)
{
    qsizetype received;
    if (FReplay) {
        received = FReplay->Receive(buffer, size);
    } else {
        received = NativeSocket::Receive(FSocket, buffer, std::size_t(size));
        if (received < 0) {
            const int error = NativeSocket::LastError();
            if (NativeSocket::IsWouldBlock(error) || NativeSocket::IsInterrupted(error))
                return 0;
        }
    }
    if (received > 0)
        return received;
    CloseSocket(); // end of input, or a reset: either way nothing more will come
    return -1;
}

void LineClient::CloseSocket()
{
    if (FReplay)
        FReplay->Close();
    FSocket.Close();
}

void LineClient::DropInput()
{
    FIn.clear();
    FInPos = 0;
    FChunked = false;
    FChunkedBody.Reset();
}

void LineClient::Disconnect()
{
    CloseSocket();
    DropInput();
}

void LineClient::WriteLn(const QString& text)
{
    QByteArray bytes = ToAscii7(text);
    bytes.append("\r\n");

    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    const auto deadline = Clock::now() + WriteTimeout;
    while (left > 0) {
        if (Aborted())
            ThrowAborted();
        if (!IsOpen())
            throw ELineClientError(QStringLiteral("Not connected"));
        if (FReplay)
            return; // a replayed connection takes what is written and drops it
        const long sent = NativeSocket::Send(FSocket, data, std::size_t(left));
        if (sent > 0) {
            data += sent;
            left -= sent;
            continue;
        }
        const int error = NativeSocket::LastError();
        if (sent < 0 && (NativeSocket::IsWouldBlock(error) || NativeSocket::IsInterrupted(error))) {
            if (!WaitFor(Direction::Output, deadline))
                throw ELineClientError(QStringLiteral("Write timed out"));
            continue;
        }
        CloseSocket();
        throw ELineClientError(QStringLiteral("Write failed: %1").arg(NativeSocket::ErrorText(error)));
    }
}

qsizetype LineClient::TakeAvailable(qsizetype most)
{
    if (FReplay)
        return 0;
    qsizetype taken = 0;
    while (!Aborted() && IsOpen() && FIn.size() - FInPos < most && InputReady()) {
        const qsizetype received = ReceiveInput(ReceiveChunk);
        if (received <= 0)
            break;
        taken += received;
    }
    return taken;
}

LineClient::Fill LineClient::FillInput(Clock::time_point deadline, qsizetype chunk)
{
    if (!IsOpen())
        return Fill::Closed;
    if (!WaitFor(Direction::Input, deadline))
        return Fill::TimedOut;
    return ReceiveInput(chunk) < 0 ? Fill::Closed : Fill::Got;
}

qsizetype LineClient::ReceiveInput(qsizetype chunk)
{
    if (FChunked) {
        char buffer[ReceiveChunk];
        const qsizetype received = Receive(buffer, std::min<qsizetype>(chunk, sizeof buffer));
        if (received > 0)
            Feed(buffer, received);
        return received;
    }
    // Plain input goes straight into the input buffer, not through one of our own.
    CompactInput();
    const qsizetype used = FIn.size();
    FIn.resize(used + chunk);
    const qsizetype received = Receive(FIn.data() + used, chunk);
    FIn.truncate(used + std::max<qsizetype>(received, 0));
    return received;
}

void LineClient::CompactInput()
{
    if (FInPos == FIn.size()) {
        FIn.truncate(0);
        FInPos = 0;
    } else if (FInPos > ReceiveChunk && FInPos > FIn.size() / 2) {
        FIn.remove(0, FInPos);
        FInPos = 0;
    }
}

void LineClient::Feed(const char* data, qsizetype size)
{
    CompactInput();
    if (FChunked) {
        try {
            const qsizetype decoded = FChunkedBody.Decode(QByteArrayView(data, size), FIn);
            if (!FChunkedBody.Finished())
                return;
            FChunked = false; // the body has ended: the rest is plain input
            data += decoded;
            size -= decoded;
        } catch (const EChunkFraming&) {
            // Nothing after bad framing can be trusted: end the connection there. What was
            // decoded before it can still be read; then reads fail as after a close.
            CloseSocket();
            FChunked = false;
            return;
        }
    }
    FIn.append(data, size);
}

void LineClient::SetChunked(bool chunked)
{
    if (chunked == FChunked)
        return;
    FChunked = chunked;
    FChunkedBody.Reset();
    if (chunked && FInPos < FIn.size()) {
        // What is buffered but unread belongs to the body: decode it now.
        const QByteArray unread = FIn.mid(FInPos);
        FIn.truncate(0);
        FInPos = 0;
        Feed(unread.constData(), unread.size());
    }
}

QString LineClient::ReadLn()
{
    FReadTimedOut = false;
    for (;;) {
        if (Aborted())
            ThrowAborted();
        const qsizetype searchEnd = std::min(FIn.size(), FInPos + MaxLineLength + 1);
        const char* start = FIn.constData() + FInPos;
        if (const void* lf = std::memchr(start, '\n', size_t(searchEnd - FInPos))) {
            qsizetype length = static_cast<const char*>(lf) - start;
            FInPos += length + 1;
            if (length > 0 && start[length - 1] == '\r')
                --length;
            const QString line = DecodeLine(start, length);
            CompactInput();
            return line;
        }
        if (searchEnd - FInPos > MaxLineLength) {
            FInPos = searchEnd;
            CompactInput();
            throw ELineClientError(QStringLiteral("Line longer than %1 bytes").arg(MaxLineLength));
        }
        switch (FillInput(Clock::now() + ReadTimeout, LineChunk)) {
        case Fill::Got:
            break;
        case Fill::TimedOut:
            FReadTimedOut = true;
            return QString();
        case Fill::Closed:
            if (FIn.indexOf('\n', FInPos) < 0) {
                FIn.truncate(0); // a line that can never be completed
                FInPos = 0;
                throw ELineClientError(QStringLiteral("Connection closed"));
            }
            break;
        }
    }
}

void LineClient::DropInputAndFail(const QString& text, bool timedOut)
{
    FInPos = FIn.size();
    CompactInput();
    if (timedOut)
        throw ELineClientTimeout(text);
    throw ELineClientError(text);
}

void LineClient::ReadStream(QByteArray& stream, qsizetype count)
{
    if (count < 0)
        throw ELineClientError(QStringLiteral("Negative byte count"));
    stream.resize(count);
    qsizetype got = 0;
    const auto fail = [this](const QString& text) { DropInputAndFail(text); };
    const auto timedOut = [this] { DropInputAndFail(QStringLiteral("Read timed out"), true); };
    while (got < count) {
        if (Aborted())
            ThrowAborted();
        const qsizetype take = std::min(count - got, FIn.size() - FInPos);
        if (take > 0) {
            std::memcpy(stream.data() + got, FIn.constData() + FInPos, size_t(take));
            FInPos += take;
            got += take;
            CompactInput();
            continue;
        }
        if (!IsOpen())
            fail(QStringLiteral("Connection closed"));
        if (!FChunked) {
            // Nothing buffered: receive straight into the stream.
            if (!WaitFor(Direction::Input, Clock::now() + ReadTimeout))
                timedOut();
            const qsizetype received = Receive(stream.data() + got, count - got);
            if (received < 0)
                fail(QStringLiteral("Connection closed"));
            got += received;
            continue;
        }
        switch (FillInput(Clock::now() + ReadTimeout, ReceiveChunk)) {
        case Fill::Got:
            break;
        case Fill::TimedOut:
            timedOut();
            break;
        case Fill::Closed:
            if (FInPos == FIn.size())
                fail(QStringLiteral("Connection closed"));
            break;
        }
    }
}

void LineClient::ReadScanned(QByteArray& stream, const Scanner& scan, qsizetype maxBytes)
{
    stream.clear();
    for (;;) {
        if (Aborted())
            ThrowAborted();
        // Offsets from FInPos stay valid while input is added: compacting moves FInPos along.
        const QByteArrayView unread(FIn.constData() + FInPos, FIn.size() - FInPos);
        const qsizetype take = scan(unread);
        if (take != NeedMore) {
            stream = unread.first(std::clamp<qsizetype>(take, 0, unread.size())).toByteArray();
            FInPos += stream.size();
            CompactInput();
            return;
        }
        if (unread.size() > maxBytes)
            DropInputAndFail(QStringLiteral("No end within %1 bytes").arg(maxBytes));
        switch (FillInput(Clock::now() + ReadTimeout, ReceiveChunk)) {
        case Fill::Got:
            break;
        case Fill::TimedOut:
            DropInputAndFail(QStringLiteral("Read timed out"), true);
        case Fill::Closed:
            DropInputAndFail(QStringLiteral("Connection closed"));
        }
    }
}

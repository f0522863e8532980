#include "platform/core/LineClient.h"

#include "platform/core/SocketTransport.h"
#include "platform/core/Text.h"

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

using Direction = ByteTransport::Direction;

} // namespace

ELineClientAborted::ELineClientAborted() : ELineClientError(QStringLiteral("Connection aborted")) {}

LineClient::LineClient() : LineClient(std::make_unique<SocketTransport>()) {}

LineClient::LineClient(std::unique_ptr<ByteTransport> transport) : FTransport(std::move(transport)) {}

LineClient::~LineClient() = default;

void LineClient::UseTransport(std::unique_ptr<ByteTransport> transport)
{
    Disconnect();
    FTransport = std::move(transport);
}

void LineClient::Abort()
{
    FTransport->Abort();
}

bool LineClient::Aborted() const
{
    return FTransport->Aborted();
}

bool LineClient::Pause(std::chrono::milliseconds duration)
{
    const auto deadline = Clock::now() + duration;
    while (!Aborted() && Clock::now() < deadline) {
        const auto until = Until(deadline);
        if (!FTransport->Sleep(until))
            return false;
        if (Clock::now() < until)
            break; // a transport with no time to wait for (replayed connections are there at once)
        Due();
    }
    return !Aborted();
}

LineClient::Clock::time_point LineClient::Until(Clock::time_point deadline) const
{
    return OnWake ? std::min(deadline, WakeAt) : deadline;
}

void LineClient::Due()
{
    if (OnWake && Clock::now() >= WakeAt) {
        WakeAt = Clock::time_point::max();
        OnWake();
    }
}

// Waits until the connection is ready for input or output; false when the deadline passes first.
bool LineClient::WaitFor(Direction direction, Clock::time_point deadline)
{
    // One wait for input lasts until input is there, however often the caller's wake cuts it.
    const auto waitStarted = Clock::now();
    for (;;) {
        const auto turnStarted = Clock::now();
        const bool ready = FTransport->Wait(direction, Until(deadline));
        if (direction == Direction::Input) {
            const auto now = Clock::now();
            FInputWaits.Total += now - turnStarted;
            if (ready)
                FInputWaits.Longest = std::max(FInputWaits.Longest, now - waitStarted);
        }
        Due();
        if (ready)
            return true;
        if (Clock::now() >= deadline)
            return false;
        // the caller's wake came first: wait on
    }
}

void LineClient::Connect(const QString& host, std::uint16_t port)
{
    if (FTransport->IsOpen())
        throw ELineClientError(QStringLiteral("Already connected"));
    if (host.isEmpty())
        throw ELineClientError(QStringLiteral("No host given"));
    if (port == 0)
        throw ELineClientError(QStringLiteral("No port given"));
    if (Aborted())
        throw ELineClientAborted();

    FTransport->Open(host, port, ConnectTimeout, ReceiveBuffer, *this);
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

bool LineClient::Connected()
{
    if (FInPos < FIn.size())
        return true;
    if (!FTransport->IsOpen())
        return false;
    // Take what is there without waiting: a close by the peer shows as end of input.
    if (InputReady())
        ReceiveInput(LineChunk);
    return FTransport->IsOpen() || FInPos < FIn.size();
}

// Whether input, or its end, can be received without waiting.
bool LineClient::InputReady()
{
    try {
        return FTransport->Wait(Direction::Input, Clock::now());
    } catch (const ELineClientError&) {
        return false; // aborted, or the wait failed: the next blocking operation says so
    }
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
    FTransport->Close();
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
            throw ELineClientAborted();
        if (!FTransport->IsOpen())
            throw ELineClientError(QStringLiteral("Not connected"));
        const qsizetype sent = FTransport->Send(data, left);
        data += sent;
        left -= sent;
        if (sent == 0 && !WaitFor(Direction::Output, deadline))
            throw ELineClientError(QStringLiteral("Write timed out"));
    }
}

qsizetype LineClient::TakeAvailable(qsizetype most)
{
    qsizetype taken = 0;
    while (!Aborted() && FTransport->IsOpen() && FIn.size() - FInPos < most && InputReady()) {
        const qsizetype received = ReceiveInput(ReceiveChunk);
        if (received <= 0)
            break;
        taken += received;
    }
    return taken;
}

void LineClient::Skip(qsizetype count)
{
    FInPos += std::clamp<qsizetype>(count, 0, FIn.size() - FInPos);
    CompactInput();
}

LineClient::Fill LineClient::ReceiveMore()
{
    return FillInput(Clock::now() + ReadTimeout, LineChunk);
}

LineClient::Fill LineClient::FillInput(Clock::time_point deadline, qsizetype chunk)
{
    if (!FTransport->IsOpen())
        return Fill::Closed;
    if (!WaitFor(Direction::Input, deadline))
        return Fill::TimedOut;
    return ReceiveInput(chunk) < 0 ? Fill::Closed : Fill::Got;
}

qsizetype LineClient::ReceiveInput(qsizetype chunk)
{
    if (FChunked) {
        char buffer[ReceiveChunk];
        const qsizetype received = FTransport->Receive(buffer, std::min<qsizetype>(chunk, sizeof buffer));
        if (received > 0)
            Feed(buffer, received);
        return received;
    }
    // Plain input goes straight into the input buffer, not through one of our own.
    CompactInput();
    const qsizetype used = FIn.size();
    FIn.resize(used + chunk);
    const qsizetype received = FTransport->Receive(FIn.data() + used, chunk);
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
            FTransport->Close();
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
            throw ELineClientAborted();
        const ByteLines::Cut cut = ByteLines::CutLine(Buffered());
        if (cut.What == ByteLines::Cut::Kind::Line) {
            const QString line = ByteLines::LineText(cut.Text);
            Skip(cut.Used);
            return line;
        }
        if (cut.What == ByteLines::Cut::Kind::TooLong) {
            Skip(cut.Used);
            throw ELineClientError(QStringLiteral("Line longer than %1 bytes").arg(MaxLineLength));
        }
        switch (FillInput(Clock::now() + ReadTimeout, LineChunk)) {
        case Fill::Got:
            break;
        case Fill::TimedOut:
            FReadTimedOut = true;
            return QString();
        case Fill::Closed:
            if (!Buffered().contains('\n')) {
                Skip(Buffered().size()); // a line that can never be completed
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
            throw ELineClientAborted();
        const qsizetype take = std::min(count - got, FIn.size() - FInPos);
        if (take > 0) {
            std::memcpy(stream.data() + got, FIn.constData() + FInPos, size_t(take));
            FInPos += take;
            got += take;
            CompactInput();
            continue;
        }
        if (!FTransport->IsOpen())
            fail(QStringLiteral("Connection closed"));
        if (!FChunked) {
            // Nothing buffered: receive straight into the stream.
            if (!WaitFor(Direction::Input, Clock::now() + ReadTimeout))
                timedOut();
            const qsizetype received = FTransport->Receive(stream.data() + got, count - got);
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
            throw ELineClientAborted();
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

#pragma once
// Where a line client's bytes come from and go to, one connection at a time: a socket to a host
// (SocketTransport), or connections replayed from memory for fuzzing and tests
// (ReplayTransport). The client above it buffers, decodes and reads; a transport only opens,
// waits, receives, sends and closes, so what is read is read the same way from either.
#include "platform/core/ConnectFailure.h"
#include "platform/core/Exception.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

// A failure of the connection: refused, timed out, closed by the peer, a line too long, bad
// chunk framing. The texts are for diagnosis; the camera worker reports its own.
class ELineClientError : public Exception {
public:
    using Exception::Exception;
    // A connect that failed in the system or the resolver, and why.
    ELineClientError(QString message, ConnectFailure failure)
        : Exception(std::move(message)), FFailure(std::move(failure))
    {
    }
    // Why the connect failed (refused, unreachable, timed out, not found, ...); empty for the
    // client's own failures (no host, already connected, a read that failed).
    const std::optional<ConnectFailure>& Failure() const { return FFailure; }

private:
    std::optional<ConnectFailure> FFailure;
};

// Nothing arrived for the read time-out in the middle of an exact or scanned read.
class ELineClientTimeout : public ELineClientError {
public:
    using ELineClientError::ELineClientError;
};

// The client was aborted from another thread; every later operation fails the same way.
class ELineClientAborted : public ELineClientError {
public:
    ELineClientAborted();
};

class ByteTransport {
public:
    using Clock = std::chrono::steady_clock;
    enum class Direction { Input, Output };

    // What a blocking open stops for before its deadline: work due at a time of the caller's
    // (the line client's OnWake). The open calls Due() on the waiting thread once the time
    // Until(deadline) gives has come, and goes on; an exception from Due() leaves the open.
    class Interruption {
    public:
        virtual Clock::time_point Until(Clock::time_point deadline) const = 0;
        virtual void Due() = 0;

    protected:
        ~Interruption() = default;
    };

    virtual ~ByteTransport() = default;

    // Opens a connection to host (a name or a numeric IPv4 or IPv6 address) at port within the
    // time-out. Throws ELineClientError with the reason (refused, not found, timed out) and
    // ELineClientAborted.
    virtual void Open(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
                      Interruption& interruption) = 0;
    virtual bool IsOpen() const = 0;
    // Waits until the open connection can be read (data or its end is there) or written, or
    // the deadline passes (false); a deadline that has passed already asks without waiting.
    // Throws ELineClientAborted, and ELineClientError when the wait itself fails.
    virtual bool Wait(Direction direction, Clock::time_point deadline) = 0;
    // Receives up to size bytes without waiting: how many came, 0 when none are there yet, -1
    // at the end of the input or on a failure, after which the connection is closed.
    virtual qsizetype Receive(char* buffer, qsizetype size) = 0;
    // Sends without waiting: how many bytes were taken, 0 when none can be taken now. Throws
    // ELineClientError when the send fails; the connection is then closed.
    virtual qsizetype Send(const char* data, qsizetype size) = 0;
    virtual void Close() = 0;

    // Waits until the time unless aborted first (false). A transport whose input is there at
    // once (replayed) has no time to wait for: it returns at once, before the time.
    virtual bool Sleep(Clock::time_point until) = 0;
    // Any thread: wakes a blocking open, wait or sleep at once, and every later one fails
    // (ELineClientAborted) or returns false.
    virtual void Abort() = 0;
    virtual bool Aborted() const = 0;
};

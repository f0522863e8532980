#pragma once
// A non-blocking TCP stream socket over the OS socket API, with the run-time library's error
// texts: "No address specified", "Timeout on API '%s'", "Network socket error: %s (%d), on API
// '%s'" and "Network socket error on API '%s'". It never waits: a connect goes on in the
// background (a Watch for output tells its end), and a send takes what the system takes now.
#include "platform/core/Exception.h"
#include "platform/core/NativeSocket.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>

class ESocketError : public Exception {
public:
    using Exception::Exception;
};

// The system, or a bound of our own, reported a time-out ("Timeout on API '%s'").
class ESocketTimeout : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// The error for a system's code on a call ("connect", "send", ...): a time-out for the system's
// time-out code, the general message otherwise (without a code: the message without one).
ESocketError SocketError(int code, const char* api);
// "Timeout on API '%s'".
ESocketTimeout SocketTimeout(const char* api);

// Starts the OS socket layer for as long as it lives (Windows Sockets 2.2; nothing to start on
// POSIX systems, where sends use MSG_NOSIGNAL so a reset connection cannot raise SIGPIPE).
class SocketLayer {
public:
    SocketLayer();
    ~SocketLayer();
    Q_DISABLE_COPY(SocketLayer) // a copy would end the layer a second time

private:
    [[maybe_unused]] bool FStarted = false; // Windows only
};

// What a TSocket applies to every OS socket it opens. The defaults leave the system's own
// behaviour in force.
struct SocketOptions {
    bool NoDelay = false;    // TCP_NODELAY
    int SendBufferSize = 0;  // SO_SNDBUF in bytes; 0: the system's (self-tuning)
    int NotSentLowWater = 0; // TCP_NOTSENT_LOWAT in bytes where the system has it; 0: none
    // TCP_USER_TIMEOUT (Windows: TCP_MAXRT) where the system has it; 0: the system's.
    std::chrono::milliseconds UnacknowledgedTimeout{0};
};

class TSocket {
public:
    explicit TSocket(SocketOptions options = {}) : FOptions(options) {}
    ~TSocket();
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Parses address as a numeric address, IPv4 in dotted-decimal form or IPv6 (no name look-up,
    // no blanks), closes any open connection, and starts connecting a new OS socket to it.
    // True when it connected at once; false while the connect goes on: the socket turns
    // writable at its end, and FinishConnect tells how it ended. Throws ESocketError.
    bool StartConnect(const QString& address, std::uint16_t port);
    // The end of a connect that went on. Throws ESocketError when it failed.
    void FinishConnect();
    // One send call that never waits: what the system took, 0 when it takes nothing now.
    // Throws ESocketError.
    std::size_t Send(const void* data, std::size_t size);
    // Whether a send would be taken now (with a low-water mark: whether that little waits
    // unsent).
    bool Writable() const;
    // Reads and drops what the peer sent (nothing is ever expected); throws ESocketError when
    // the peer has ended ("Broken pipe", on API 'send') or reset the connection.
    void DropInput();
    // Closes gracefully: what is queued still goes out.
    void Close();
    // Closes with a reset: nothing still queued or in flight is delivered later.
    void CloseAbortively();
    bool IsOpen() const;
    // Whether the peer has ended or reset the open connection, as far as the system knows
    // without waiting. Data the peer sent is left unread.
    bool PeerClosed() const;
    // The OS socket, closed while no connection is open.
    const NativeSocket::SocketHandle& Handle() const { return FHandle; }

private:
    SocketOptions FOptions;
    NativeSocket::SocketHandle FHandle;
};

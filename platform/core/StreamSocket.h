#pragma once
// A blocking IPv4 TCP stream socket over the OS socket API, with the run-time library's error
// texts: "No address specified", "Timeout on API '%s'", "Network socket error: %s (%d), on API
// '%s'" and "Network socket error on API '%s'".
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

// The system reported a time-out ("Timeout on API '%s'").
class ESocketTimeout : public ESocketError {
public:
    using ESocketError::ESocketError;
};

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

// What a TSocket applies to every OS socket it creates. The defaults leave the system's own
// behaviour in force: a blocking connect and send with the system's time-outs, Nagle on.
struct SocketOptions {
    bool NoDelay = false;                        // TCP_NODELAY
    std::chrono::milliseconds ConnectTimeout{0}; // 0: the system's connect time-out
    std::chrono::milliseconds SendTimeout{0};    // 0: a send may block for ever
    int SendBufferSize = 0;                      // SO_SNDBUF in bytes; 0: the system's (self-tuning)
};

class TSocket {
public:
    explicit TSocket(SocketOptions options = {}) : FOptions(options) {}
    ~TSocket();
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Parses address as a numeric dotted-decimal IPv4 address (no name look-up), drops any open
    // connection and connects a new OS socket to it. Throws ESocketError.
    void Connect(const QString& address, std::uint16_t port);
    // One send call of the given bytes; returns what the system took. With a send time-out a
    // send that the time-out cuts short, even after part of the bytes, throws the time-out.
    // Throws ESocketError.
    long Send(const void* data, std::size_t size);
    void Close();
    bool IsOpen() const;
    // Whether the peer has ended or reset the open connection, as far as the system knows
    // without waiting: a send into such a connection is taken and then lost. Data the peer sent
    // is left unread.
    bool PeerClosed() const;
    // The OS socket, closed while no connection is open.
    const NativeSocket::SocketHandle& Handle() const { return FHandle; }

private:
    SocketOptions FOptions;
    NativeSocket::SocketHandle FHandle;
};

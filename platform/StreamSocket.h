#pragma once
// A blocking IPv4 TCP stream socket over the OS socket API, with the run-time library's error
// texts: "No address specified", "Timeout on API '%s'", "Network socket error: %s (%d), on API
// '%s'" and "Network socket error on API '%s'".
#include "platform/Exception.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class ESocketError : public Exception {
public:
    using Exception::Exception;
};

// Starts the OS socket layer for as long as it lives (Windows Sockets 2.2; nothing to start on
// POSIX systems, where sends use MSG_NOSIGNAL so a reset connection cannot raise SIGPIPE).
class SocketLayer {
public:
    SocketLayer();
    ~SocketLayer();
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;
};

class TSocket {
public:
    TSocket() = default;
    ~TSocket();
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Parses address as a numeric dotted-decimal IPv4 address (no name look-up) and connects a
    // new OS socket to it. Throws ESocketError.
    void Connect(const QString& address, std::uint16_t port);
    // One send call of the given bytes; returns what the system took. Throws ESocketError.
    long Send(const void* data, std::size_t size);
    void Close();
    bool IsOpen() const;

private:
    std::intptr_t FHandle = -1;
};

#pragma once
// A TCP connection to a host as a byte transport: the name looked up on a helper thread (so a
// stop ends the wait at once), each of its addresses tried within the connect deadline, then a
// non-blocking socket with Nagle off, whose waits a stop from any other thread wakes.
#include "platform/core/ByteTransport.h"
#include "platform/core/NameResolver.h"
#include "platform/core/NativeSocket.h"

#include <memory>

class WakeSignal;

class SocketTransport : public ByteTransport {
public:
    SocketTransport();
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    void Open(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
              Interruption& interruption) override;
    bool IsOpen() const override;
    bool Wait(Direction direction, Clock::time_point deadline) override;
    qsizetype Receive(char* buffer, qsizetype size) override;
    qsizetype Send(const char* data, qsizetype size) override;
    void Close() override;
    bool Sleep(Clock::time_point until) override;
    void Abort() override;
    bool Aborted() const override;

private:
    NativeSocket::SocketHandle FSocket;
    std::unique_ptr<WakeSignal> FWake; // raised by Abort, for good
    NameResolver FResolver;
};

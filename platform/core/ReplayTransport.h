#pragma once
// Connections from memory in place of sockets, for fuzzing and tests: each Open takes the next
// of them (the host and port are not used), and its bytes come out in slices of a given size,
// as from a socket that always has input ready; after the last byte the connection behaves as
// closed by the peer. What is sent is taken and dropped, and nothing waits: time passes at once.
// An Open with no connection left aborts the transport.
#include "platform/core/ByteTransport.h"

#include <QByteArray>
#include <QList>
#include <atomic>

class ReplayTransport : public ByteTransport {
public:
    // Slices of at most sliceSize bytes (1 at the least).
    ReplayTransport(QList<QByteArray> connections, qsizetype sliceSize);

    void Open(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
              Interruption& interruption) override;
    bool IsOpen() const override { return FOpen; }
    bool Wait(Direction direction, Clock::time_point deadline) override;
    // Up to size bytes of the open connection, one slice at the most.
    qsizetype Receive(char* buffer, qsizetype size) override;
    qsizetype Send(const char* data, qsizetype size) override;
    void Close() override;
    bool Sleep(Clock::time_point until) override;
    void Abort() override { FAborted = true; }
    bool Aborted() const override { return FAborted.load(); }

private:
    QList<QByteArray> FConnections;
    qsizetype FNext = 0; // the connection the next Open takes
    qsizetype FSliceSize;
    QByteArray FInput;   // the open connection's bytes; FPos is the first not received yet
    qsizetype FPos = 0;
    bool FOpen = false;
    std::atomic<bool> FAborted{false};
};

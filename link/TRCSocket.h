#pragma once
// The link to the car: one TCP connection to port 9001, connected on the first send, written
// one 29-byte record at a time and never read.
#include "link/PackRec.h"
#include "platform/core/StreamSocket.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t VehicleCommandPort = 9001;

// A car that stops answering must not freeze the controller: the UI thread waits at most this
// long for a connect or for the system to take a record.
inline constexpr std::chrono::milliseconds LinkConnectTimeout = std::chrono::seconds(3);
inline constexpr std::chrono::milliseconds LinkSendTimeout = std::chrono::seconds(3);
// Requested send buffer (Linux doubles it). The system's self-tuning buffer would hold minutes
// of stick records for a car that stopped reading, all of them stale by the time they arrive,
// and the send time-out would not fire until it filled; this holds a few seconds' worth.
inline constexpr int LinkSendBufferSize = 32 * 1024;

class TRCSocket {
public:
    TRCSocket();

    // Connects first if not connected, then writes the first len bytes of the record with one
    // send call. A connection that the car has closed, or whose send fails (other than by the
    // send time-out), is replaced at once by a new one to the address that ip holds, and the
    // record goes out on it; only when that fails too does the error reach the caller. Any
    // failure drops the connection, so the next send connects anew. Throws ESocketError.
    void Send(PackRec data, int len);

    // Connects now to the address that ip holds, unless a connection is open that the car has not
    // closed (it is kept, and the next send goes on it). Throws ESocketError.
    void Open();

    // Closes the connection, if any; the next send connects to the address that ip holds then.
    void Disconnect();

    TSocket FClientSocket;
    bool Connected = false;
    QString ip;
    std::uint16_t port = VehicleCommandPort;

private:
    void DoConnect();
    void Write(const PackBytes& bytes, std::size_t count);
};

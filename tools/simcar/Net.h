#pragma once
// The few socket pieces the simulated car needs: a stop signal that wakes every blocking wait,
// a listening socket, and waits and sends bounded by time that give way to the stop signal.
#include "platform/core/WakeSignal.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace simcar {

// A failure to set up a socket, with a message for the operator.
class NetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised once when the program stops, and never drained: every poll that watches WakeFd()
// returns at once from then on, in every thread.
class StopSignal {
public:
    StopSignal();

    void Raise() { FWake.Raise(); }
    bool Raised() const { return FWake.Raised(); }
    int WakeFd() const { return int(FWake.WaitHandle()); }

private:
    WakeSignal FWake;
};

enum class WaitResult { Ready, TimedOut, Stopped };

// Waits until fd reports one of events (or an error or hang-up), the time is up or the stop
// signal is raised.
WaitResult WaitFor(int fd, short events, std::chrono::milliseconds timeout, const StopSignal& stop);

// A TCP socket listening on a numeric IPv4 or IPv6 address; port 0 picks a free port.
class Listener {
public:
    Listener(const QString& address, std::uint16_t port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const { return FPort; }
    // The next connection, or -1 once the stop signal is raised.
    int Accept(const StopSignal& stop);
    // True when a connection waits to be accepted.
    bool HasWaiting() const;

private:
    int FFd = -1;
    std::uint16_t FPort = 0;
};

// True when the text is a numeric IPv4 or IPv6 address.
bool IsNumericAddress(const QString& address);

// Sends every byte. Fails when the peer is gone, the stop signal is raised, or the peer takes
// nothing for the whole timeout. Bytes the peer sends meanwhile are read and dropped, so a
// peer that closes is noticed even while it reads nothing.
bool SendAll(int fd, const QByteArray& bytes, const StopSignal& stop, std::chrono::milliseconds timeout);

// Reads and drops what the peer sends until it closes, the time is up or the stop signal is
// raised. Returns true when the peer closed.
bool WaitForPeerClose(int fd, const StopSignal& stop, std::chrono::milliseconds timeout);

// Ends our side of the connection, gives the peer a bounded moment to read what was sent and
// close its side, then closes the socket. Reading the peer's leftovers first keeps the close
// from turning into a reset that could discard our last answer on the peer's side.
void CloseGracefully(int fd, const StopSignal& stop);

} // namespace simcar

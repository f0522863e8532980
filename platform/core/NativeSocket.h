#pragma once
// The operating system's socket calls behind one interface: an owned socket, addresses, error
// codes and their text, opening, options, sends and receives, waits that a wake signal can end
// early, connects bounded by a deadline, listening and accepting, and the start of the socket
// layer. The calls live in one file per system, which the build chooses (NativeSocket_unix.cpp,
// NativeSocket_win.cpp), beside what both systems share (NativeSocket.cpp). Nothing here
// brings a system header: the system's handle and address stay inside the layer's files.
#include "platform/core/ConnectFailure.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

class WakeSignal;

namespace NativeSocket {

using Clock = std::chrono::steady_clock;

struct SystemAccess; // the layer's own way in (NativeSocket_p.h)

// An OS socket, owned: it is closed when the handle goes, and it moves but is never copied, so
// exactly one owner closes it.
class SocketHandle {
public:
    SocketHandle() = default;
    ~SocketHandle() { Close(); }
    SocketHandle(SocketHandle&& other) noexcept;
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    bool IsOpen() const { return FNative != Closed; }
    // Closes now (gracefully: what is queued still goes out); nothing when closed already.
    void Close();

private:
    friend struct SystemAccess;
    // INVALID_SOCKET on Windows is ~0, which is -1 too.
    static constexpr std::intptr_t Closed = -1;
    std::intptr_t FNative = Closed;
};

// An IP address and port in the system's own form, as a connect or a bind takes it.
class Address {
public:
    // A numeric dotted-decimal IPv4 address (no name look-up; no blanks, no IPv6); nothing when
    // the text is not one.
    static std::optional<Address> IPv4(const QString& text, std::uint16_t port);
    // 127.0.0.1 at port.
    static Address LoopbackIPv4(std::uint16_t port);

private:
    friend struct SystemAccess;
    alignas(8) std::array<std::byte, 128> FBytes{}; // a sockaddr_storage
    int FLength = 0;
};

// Starts the socket layer (Windows Sockets 2.2; nothing on POSIX systems); true when it runs.
bool StartUp();
// Ends what a successful StartUp began.
void CleanUp();

// The code of the last failed socket call on this thread.
int LastError();
// The system's text and the code, as "text (code)".
QString ErrorText(int code);
bool IsWouldBlock(int code);
bool IsInterrupted(int code);
// A non-blocking connect has begun and goes on.
bool IsConnectInProgress(int code);
bool IsTimedOut(int code);
// The peer reset the connection.
bool IsConnectionReset(int code);
// What kind of failure a connect's code stands for, with the system's words.
ConnectFailure ConnectFailureOf(int code);

// What a name resolves to for a TCP connect, in the resolver's order.
struct Resolution {
    std::vector<Address> Addresses;
    // When there are none: the resolver's code and its words.
    int Code = 0;
    QString Failure;
};
// Looks host up (a name, or a numeric IPv4 or IPv6 address) at port, blocking as long as the
// system's resolver takes. numericOnly takes numeric addresses alone and never asks a resolver.
Resolution Resolve(const QByteArray& host, std::uint16_t port, bool numericOnly);

// A new TCP socket for the address's family, closed on exec; closed when the system refuses
// (LastError says why).
SocketHandle OpenStream(const Address& address);

// The socket options that take a whole number.
enum class Option {
    NoDelay,       // TCP_NODELAY: 1 sends each write at once
    SendBuffer,    // SO_SNDBUF, in bytes
    ReceiveBuffer, // SO_RCVBUF, in bytes; set it before the connect or the listen
    ReuseAddress,  // SO_REUSEADDR
};
bool SetOption(const SocketHandle& s, Option option, int value);
std::optional<int> GetOption(const SocketHandle& s, Option option);
bool SetNonBlocking(const SocketHandle& s, bool nonBlocking);
bool SetSendTimeout(const SocketHandle& s, std::chrono::milliseconds timeout);
// The error that a non-blocking connect ended with (SO_ERROR), 0 for none.
int PendingError(const SocketHandle& s);

// One send call; a reset connection fails it rather than raising SIGPIPE. What the system took,
// or -1 (LastError says why).
long Send(const SocketHandle& s, const char* data, std::size_t size);
// One receive call: what arrived, 0 at the end of the peer's stream, -1 on a failure.
long Receive(const SocketHandle& s, char* buffer, std::size_t size);
// Whether something (data, the peer's end, an error) waits to be read, without waiting for it.
bool ReadableNow(const SocketHandle& s);
// Whether the peer has ended or reset the connection, as far as the system knows without
// waiting. Data the peer sent is left unread.
bool PeerEnded(const SocketHandle& s);
// Ends our direction of the connection: the peer reads the end of the stream.
bool ShutdownSend(const SocketHandle& s);
// Closes at once and abortively (a zero linger time): the peer gets a reset, and nothing still
// queued is delivered later.
void CloseAbortively(SocketHandle& s);

enum class Direction { Input, Output };
enum class WaitResult {
    Ready,    // the socket can be read (or has ended) or written (or has failed)
    TimedOut, // the deadline passed first
    Woken,    // a wake signal was raised
    Failed,   // the wait itself failed: LastError says why
};

// Waits until the socket is ready, the deadline passes or one of the wake signals is raised.
WaitResult Wait(const SocketHandle& s, Direction what, Clock::time_point deadline,
                std::initializer_list<const WakeSignal*> wakes);
WaitResult Wait(const SocketHandle& s, Direction what, Clock::time_point deadline, const WakeSignal* wake = nullptr);

// One connect call, which waits as long as the system lets it on a blocking socket; false when
// it fails (LastError says why).
bool Connect(const SocketHandle& s, const Address& address);
// Connects a non-blocking socket within the deadline. Ready: connected; Failed: error holds the
// system's reason; TimedOut and Woken as for Wait.
WaitResult ConnectBefore(const SocketHandle& s, const Address& address, Clock::time_point deadline,
                         const WakeSignal* wake, int& error);

// The listening side (the tests' servers stand in for the car with it).
bool Bind(const SocketHandle& s, const Address& address);
bool Listen(const SocketHandle& s, int backlog);
// The next connection waiting to be accepted, closed on exec; closed when there is none (or the
// system refuses: LastError says why). Waits for one on a blocking socket.
SocketHandle Accept(const SocketHandle& listening);
// The port the socket is bound to; 0 when the system cannot tell.
std::uint16_t LocalPort(const SocketHandle& s);

} // namespace NativeSocket

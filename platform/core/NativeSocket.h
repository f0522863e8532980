#pragma once
// The operating system's socket calls in one place: error codes and their text, would-block and
// connect-in-progress, opening, closing, non-blocking mode, sends and receives, waits that a
// wake signal can end early, a connect bounded by a deadline, and the start of the socket layer.
// Only the socket units' sources include this header: it brings the system's socket headers
// (the types and constants that go with the calls) and nobody else needs them.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace NativeSocket {

using Clock = std::chrono::steady_clock;

// An OS socket as the socket classes keep it (a SOCKET on Windows, a file descriptor elsewhere).
// INVALID_SOCKET on Windows is ~0, which is NoHandle too.
using Handle = std::intptr_t;
constexpr Handle NoHandle = -1;

// Starts the socket layer (Windows Sockets 2.2; nothing on POSIX systems); true when it runs.
bool StartUp();
// Ends what a successful StartUp began.
void CleanUp();

// The code of the last failed socket call on this thread.
int LastError();
// The system's text and the code, as "text (code)".
QString ErrorText(int code);
// Why a name look-up (getaddrinfo) failed, in the resolver's own words.
QString ResolveErrorText(int code);
bool IsWouldBlock(int code);
bool IsInterrupted(int code);
// A non-blocking connect has begun and goes on.
bool IsConnectInProgress(int code);
bool IsTimedOut(int code);

// A new socket, closed on exec; NoHandle when the system refuses (LastError says why).
Handle Open(int family, int type, int protocol);
void Close(Handle s);
bool SetNonBlocking(Handle s, bool nonBlocking);
bool SetIntOption(Handle s, int level, int name, int value);
bool SetSendTimeout(Handle s, std::chrono::milliseconds timeout);
// The error that a non-blocking connect ended with (SO_ERROR), 0 for none.
int PendingError(Handle s);

// One send call; a reset connection fails it rather than raising SIGPIPE. What the system took,
// or -1 (LastError says why).
long Send(Handle s, const char* data, std::size_t size);
// One receive call: what arrived, 0 at the end of the peer's stream, -1 on a failure.
long Receive(Handle s, char* buffer, std::size_t size);
// Whether something (data, the peer's end, an error) waits to be read, without waiting for it.
bool ReadableNow(Handle s);
// Whether the peer has ended or reset the connection, as far as the system knows without
// waiting. Data the peer sent is left unread.
bool PeerEnded(Handle s);

enum class Direction { Input, Output };
enum class WaitResult {
    Ready,    // the socket can be read (or has ended) or written (or has failed)
    TimedOut, // the deadline passed first
    Woken,    // the wake signal was raised
    Failed,   // the wait itself failed: LastError says why
};

// Raised once, from any thread; stays raised. A wait given the signal returns as soon as it is
// raised. Neither copied nor moved (its flag is atomic): waits hold on to it.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();

    void Raise();
    bool Raised() const { return FRaised.load(); }
    // Waits until the deadline unless raised first; false when raised.
    bool SleepUntil(Clock::time_point deadline) const;
    // What a poll watches to see the signal raised (POSIX: a pipe that becomes readable for
    // good); NoHandle where waits look at the flag in short slices instead (Windows).
    Handle PollHandle() const { return FPipe[0]; }

private:
    std::atomic<bool> FRaised{false};
    Handle FPipe[2] = {NoHandle, NoHandle};
};

// Waits until the socket is ready, the deadline passes or wake (when given) is raised.
WaitResult Wait(Handle s, Direction what, Clock::time_point deadline, const WakeSignal* wake = nullptr);

// One connect call, which waits as long as the system lets it on a blocking socket; false when
// it fails (LastError says why).
bool Connect(Handle s, const sockaddr* address, std::size_t length);
// Connects a non-blocking socket within the deadline. Ready: connected; Failed: error holds the
// system's reason; TimedOut and Woken as for Wait.
WaitResult ConnectBefore(Handle s, const sockaddr* address, std::size_t length, Clock::time_point deadline,
                         const WakeSignal* wake, int& error);

} // namespace NativeSocket

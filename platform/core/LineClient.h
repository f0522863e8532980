#pragma once
// A line-reading TCP client for one connection at a time: connect with a time-out, read text
// lines and exact byte counts through an input buffer (never one system call per byte), write
// ASCII lines. The stream worker of the camera runs it on its own thread; Abort() may be called
// from any other thread and wakes a blocking connect, read or write at once. Its bytes come
// through a transport: a socket (SocketTransport), or connections replayed from memory.
//
// Input can be read through an HTTP chunked-body decoder (SetChunked): lines and byte counts
// then see the body without its chunk framing, wherever the chunk boundaries fall.
#include "platform/core/ByteLines.h"
#include "platform/core/ByteTransport.h"
#include "platform/core/ChunkedDecoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class LineClient final : private ByteTransport::Interruption {
public:
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{10000};
    static constexpr std::chrono::milliseconds DefaultReadTimeout{5000};
    // A line longer than this (without its LF) fails the read.
    static constexpr qsizetype MaxLineLength = ByteLines::MaxLineLength;

    // Through a socket, or through the transport given.
    LineClient();
    explicit LineClient(std::unique_ptr<ByteTransport> transport);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    std::chrono::milliseconds ConnectTimeout = DefaultConnectTimeout;
    std::chrono::milliseconds ReadTimeout = DefaultReadTimeout;
    // The receive buffer of the next connection, in bytes; 0: the system's own.
    int ReceiveBuffer = 0;
    // The reader's waits for input: a reader that waits for bytes in the middle of an image has
    // a link slower than the sender (or a sender that holds bytes back), one that never does is
    // the slower itself. How the waiting comes tells those apart: a narrow link trickles, in
    // many short waits; a sender that holds an image's tail back, in one long wait.
    struct InputWaits {
        // The time spent waiting, over all connections.
        std::chrono::steady_clock::duration Total{};
        // The longest single wait (until input was there) since RestartLongestWait.
        std::chrono::steady_clock::duration Longest{};
    };
    const InputWaits& InputWaited() const { return FInputWaits; }
    void RestartLongestWait() { FInputWaits.Longest = {}; }
    // How long the last connection's handshake took: about one round trip.
    std::chrono::microseconds Handshake() const { return FTransport->Handshake(); }

    // Runs at the end of every successful Connect, on the calling thread. When it throws, the
    // connection is closed and Connect fails with the same exception.
    std::function<void()> OnConnected;

    // Resolves host (a name or a numeric IPv4/IPv6 address) and connects within ConnectTimeout,
    // starting with an empty input buffer. Fails at once when connected already, for an empty
    // host and for port 0. A replayed connection checks the host and port and does not use them.
    void Connect(const QString& host, std::uint16_t port);

    // True while the connection is open or unread input is buffered. Polls the socket without
    // waiting, so that a close by the peer is noticed.
    bool Connected();

    // Closes the connection when it is open and drops buffered input.
    void Disconnect();

    // Sends the text as 7-bit ASCII (every character above U+007F as '?'), then CR LF.
    void WriteLn(const QString& text = QString());

    // The next line, without its LF and one CR before it; bytes of 0x80 and above read as
    // U+FFFD. Returns empty text when nothing arrives for ReadTimeout (a partial line stays
    // buffered). Throws when the connection closes with no complete line buffered (the partial
    // line is dropped) and when no LF comes within MaxLineLength bytes (those bytes are dropped).
    QString ReadLn();
    // Whether the last ReadLn returned empty text because nothing arrived for ReadTimeout, not
    // because it read an empty line.
    bool ReadTimedOut() const { return FReadTimedOut; }

    // Fills stream with exactly count bytes (sized beforehand). Throws when nothing arrives for
    // ReadTimeout (ELineClientTimeout) or the connection closes first; the bytes read so far are
    // then dropped.
    void ReadStream(QByteArray& stream, qsizetype count);

    // Reads as many bytes as scan asks for, when the end of what is wanted is found in the input
    // rather than known beforehand. scan sees every unread byte from the first one of this read
    // on, again each time more has arrived, and returns how many of them to take (0 takes none),
    // or NeedMore. Throws when scan needs more than maxBytes, when nothing arrives for
    // ReadTimeout (ELineClientTimeout), or when the connection closes first; the buffered input
    // is then dropped.
    static constexpr qsizetype NeedMore = -1;
    using Scanner = std::function<qsizetype(QByteArrayView unread)>;
    void ReadScanned(QByteArray& stream, const Scanner& scan, qsizetype maxBytes);

    // Reads further input through the chunked-body decoder (true) or as it comes (false). Input
    // that is buffered but not read yet goes through the decoder too. The decoder turns itself
    // off after the last chunk and its trailer. Bad framing closes the connection at that point:
    // what was decoded before it can still be read.
    void SetChunked(bool chunked);
    bool Chunked() const { return FChunked; }

    // Any thread: wakes a blocking operation, which fails with ELineClientAborted, as every
    // later operation does.
    void Abort();
    bool Aborted() const;

    // Waits for the given time unless aborted first; returns false when aborted.
    bool Pause(std::chrono::milliseconds duration);

    // Work due at a time of the caller's, whatever the connection is doing: while a blocking
    // operation (a connect, a read, a write, a pause) waits, or receives, it calls OnWake on the
    // waiting thread once WakeAt has passed, and then goes on as before (buffered input stays).
    // WakeAt is cleared (set to the far future) before the call; OnWake may set it anew. An
    // exception from OnWake leaves the operation.
    std::function<void()> OnWake;
    std::chrono::steady_clock::time_point WakeAt = std::chrono::steady_clock::time_point::max();

    // Receives what has arrived, without waiting, into the input buffer, until at least most
    // bytes are buffered unread or nothing more is there; returns the bytes received.
    qsizetype TakeAvailable(qsizetype most);
    // The input received and not read yet (decoded, for a chunked body).
    QByteArrayView Buffered() const { return QByteArrayView(FIn).sliced(FInPos); }
    // Takes count bytes of Buffered() as read, for a reader that reads them there itself.
    void Skip(qsizetype count);
    // Waits up to ReadTimeout for input beyond what is buffered and receives it: Got (possibly
    // nothing new, as for a chunk's framing alone), TimedOut, or Closed when the connection has
    // ended (input buffered before stays).
    enum class Fill { Got, TimedOut, Closed };
    Fill ReceiveMore();

    // Reads through transport from now on, for fuzzing and tests (ReplayTransport); an open
    // connection is closed. Not while another thread may call Abort.
    void UseTransport(std::unique_ptr<ByteTransport> transport);

private:
    [[noreturn]] void DropInputAndFail(const QString& text, bool timedOut = false);
    using Clock = std::chrono::steady_clock;

    // Where a wait that ends at deadline stops first to call OnWake, and the call.
    Clock::time_point Until(Clock::time_point deadline) const override;
    void Due() override;
    bool WaitFor(ByteTransport::Direction direction, Clock::time_point deadline);
    bool InputReady();
    Fill FillInput(Clock::time_point deadline, qsizetype chunk);
    // Receives what is there without waiting, up to chunk bytes, into the input: the number of
    // bytes received, 0 when none were there, -1 at the end of input (the connection is closed).
    qsizetype ReceiveInput(qsizetype chunk);
    void Feed(const char* data, qsizetype size);
    void DropInput();
    void CompactInput();

    std::unique_ptr<ByteTransport> FTransport;
    QByteArray FIn;       // decoded input; FInPos is the first unread byte
    qsizetype FInPos = 0;
    bool FReadTimedOut = false;
    InputWaits FInputWaits;
    bool FChunked = false; // input goes through FChunkedBody
    ChunkedDecoder FChunkedBody;
};

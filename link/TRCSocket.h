#pragma once
// The link to the car: one TCP connection to port 9001, written one 29-byte record at a time and
// never read. It runs on the UI thread's event loop and never waits there: a connect goes on in
// the background, and a record the connection cannot take at once waits as the newest state.
//
// At the edge of range the connection stays open while every packet is lost, and TCP would
// deliver everything queued in one late burst once the car is back. The link never lets a
// record arrive stale: the system holds at most about one record unsent, a connection whose
// oldest unacknowledged record is older than LinkStaleAfter is cut abortively (nothing in it is
// delivered later), and every new connection begins with the sticks' state as it is now.
#include "link/PackRec.h"
#include "link/PendingRecords.h"
#include "link/RecordLedger.h"
#include "platform/core/StreamSocket.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

class QSocketNotifier;

inline constexpr std::uint16_t VehicleCommandPort = 9001;

// No record reaches the car later than this after it was made.
inline constexpr std::chrono::milliseconds RecordFreshness{500};
// A connection whose oldest unacknowledged record is this old is cut. The system retransmits a
// lost record 200 ms after it first went and next about 600 ms after, so a cut here keeps
// anything older than about 300 ms from arriving; the rest of RecordFreshness is the margin for
// a late check on a loaded machine.
inline constexpr std::chrono::milliseconds LinkStaleAfter{300};
// The system's own bound on unacknowledged data (TCP_USER_TIMEOUT; Windows: TCP_MAXRT, whole
// seconds): it ends the connection even when the check above cannot run.
inline constexpr std::chrono::milliseconds LinkUnacknowledgedTimeout{1000};
// A car that does not answer is told after this long.
inline constexpr std::chrono::milliseconds LinkConnectTimeout{3000};
// A car that is down is tried again quietly this often.
inline constexpr std::chrono::milliseconds LinkRetryInterval{1000};
// A connect that goes unanswered is started anew this often (a fresh handshake, rather than the
// system's ever longer waits between its own, the first of them a second), so a car back in
// range is found within this and the stop reaches it well within a second.
inline constexpr std::chrono::milliseconds LinkHandshakeInterval{500};
// A peer that ends this many connections in a row sooner than LinkProbation after each opened
// is not a car that reads (a car that restarts ends one).
inline constexpr std::chrono::milliseconds LinkProbation{1000};
inline constexpr int LinkQuickEndsNotACar = 2;
// How long the link's end waits for a connect under way or a record that waits (the stop
// at the program's end) before it closes.
inline constexpr std::chrono::milliseconds LinkFarewellBound{500};
// Requested send buffer (Linux doubles it, to its smallest of about 4.5 KB): room for the few
// records a slow network keeps in flight, not for a backlog.
inline constexpr int LinkSendBufferSize = 2048;
// The socket takes a record only while less than one waits unsent (Linux counts the mark half
// for writability).
inline constexpr int LinkNotSentLowWater = 2 * int(PackRecSize);

// Why the link failed, as it reports it.
struct LinkFailure {
    enum class Kind {
        Unanswered, // a connect: no answer within its bound
        Refused,    // a connect: an answer that is no (refused, unreachable, a bad address)
        Lost,       // an open connection: records unacknowledged too long, reset or ended by the car
        NotACar,    // an open connection: ended at once, or its window shut: nothing there reads
    };
    Kind What = Kind::Lost;
    QString Message; // the system's texts ("Timeout on API 'connect'", ...)
};

class TRCSocket {
public:
    using Clock = std::chrono::steady_clock;

    TRCSocket();
    // Closes gracefully: a stop just written still goes out, and one that waits for the
    // connection still goes if it can within LinkFarewellBound.
    ~TRCSocket();
    TRCSocket(const TRCSocket&) = delete;
    TRCSocket& operator=(const TRCSocket&) = delete;

    // Writes the record now when the connection takes it; otherwise it waits, a move replacing
    // the move before it. With no connection open or under way, one is started (bounded by
    // LinkConnectTimeout). Every record goes whole (len is 29 from every caller). Throws
    // ESocketError only when a connect cannot even begin (an address that is not numeric); a
    // later failure reaches OnFailure, from the event loop.
    void Send(PackRec data, int len);
    // Starts connecting to the address that ip holds, bounded by bound, unless a connection is
    // open that the car has not ended or one is under way (anew: a connect under way is begun
    // again). Throws as Send.
    void Open(std::chrono::milliseconds bound = LinkConnectTimeout, bool anew = false);
    // Ends the connection abortively and any connect; what waits is dropped, and nothing is
    // reported. The next send connects to the address that ip holds then.
    void Disconnect();

    bool Connecting() const { return FConnecting; }
    // Whether the car may be left with a move other than state's sticks (a move acknowledged
    // last, or one written after it on a connection that was lost).
    bool CarMayHoldOtherThan(const PackRec& state) const;

    // The sticks' state now, as a move record: the first record of every new connection, and
    // what a move that had to wait becomes when it goes. Empty: the waiting move goes as it was.
    std::function<PackRec()> CurrentState;
    // From the event loop: a connection opened (its first record written).
    std::function<void()> OnConnected;
    // From the event loop: a connect or a connection failed; the link is closed then.
    std::function<void(const LinkFailure&)> OnFailure;

    TSocket FClientSocket;
    bool Connected = false; // a connection is open
    QString ip;
    std::uint16_t port = VehicleCommandPort;

private:
    void StartTry();
    void ConnectEnded();
    void TryTimeUp();
    void Established();
    void Flush();
    bool WriteRecord(const PackRec& record, Clock::time_point made);
    void WatchOutput(bool on);
    void ArmStaleCheck();
    void CheckStale();
    void PeerActivity();
    void Fail(LinkFailure::Kind kind, const QString& message);
    void CloseConnection();

    QObject FAnchor; // the watchers' and timers' parent, on the UI thread
    QSocketNotifier* FReadWatch = nullptr;
    QSocketNotifier* FWriteWatch = nullptr;
    QTimer FTryTimer;
    QTimer FStaleTimer;
    bool FConnecting = false;
    bool FAckWatch = false; // the system tells what it holds unacknowledged
    bool FReportPending = false; // a failure is on its way to OnFailure
    bool FResent = false; // a record whose send failed went on a new connection: no second try
    int FQuickEnds = 0;   // connections in a row that the peer ended at once
    Clock::time_point FDeadline;    // of the connect under way
    Clock::time_point FConnectedAt; // of the open connection
    PendingRecords FPending;
    RecordLedger FLedger;
    QByteArray FTorn; // the rest of a record the system took only part of
    unsigned FGeneration = 0; // a report posted for an earlier connection is dropped
};

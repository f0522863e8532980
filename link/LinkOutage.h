#pragma once
// A link failure told once per outage, and the car never left with a command the hand has
// taken back.
//
// A modal error box hands the pointer back where it was: over the backdrop the next move lets
// go of both sticks and sends again, and with the car off every move would open the next box.
// So after a failure the link counts as down, and while it is down only what a hand asked for
// at that moment tries the link again at once; what follows by itself (the paced records of a
// drag, the releases of the sticks) is not sent. A hand's request that fails is told (one box
// for it); everything else that fails in the same outage is not.
//
// The car may be left with the last move that reached it while the link is down: a drag cut
// off, or a stick let go that could not be sent. Then the link is tried quietly about once a
// second, and the first record of the connection that gets through is the sticks' state as it
// is now: the stop, if the hand has let go. A peer that is not a car that reads (it ends the
// connection at once, or never reads) is not tried again until a hand asks.
#include "link/PackRec.h"
#include "link/TRCSocket.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

enum class SendIntent {
    // A hand asked for it now (a stick pressed, A, B or C, a colour picked): tries the link even
    // while it is down, and a failure is told.
    Deliberate,
    // Follows by itself (a drag's paced records after the first, a stick let go, the pointer
    // crossing the backdrop, a resize): goes while the link is up, dropped while it is down.
    Routine,
};

class LinkOutage {
public:
    using Clock = std::chrono::steady_clock;

    LinkOutage();
    ~LinkOutage();
    LinkOutage(const LinkOutage&) = delete;
    LinkOutage& operator=(const LinkOutage&) = delete;

    // How a failure is told (the window's error box; from the event loop).
    std::function<void(const QString& message)> Tell;
    // The sticks' state now, as a move record; empty: the last record sent stands for it.
    std::function<PackRec()> CurrentState;

    bool Down() const { return FDown; }

    // Hands the record to the link, unless the link is down and the record is routine. A
    // connect that cannot even begin throws ESocketError (told by the caller); any later
    // failure is told through Tell.
    void Send(TRCSocket& link, const PackRec& record, int len, SendIntent intent);

    // Connect: opens the connection now unless it is open (a hand asked, whatever the state).
    // onConnected runs when it is open (at once when it was); a failure is told, and then
    // onConnected never runs. Throws as Send.
    void Open(TRCSocket& link, std::function<void()> onConnected = {});

    // What Open was to run once the connection opens is no longer wanted (the hand has moved on
    // from what it asked: the panel that Connect was to close was opened again).
    void DropOnConnected() { FOnConnected = nullptr; }

    // Runs then now, or, while a connect is under way, once it opens the connection and never if
    // it fails: what follows a hand's record (a button's paced record) waits for that record's
    // outcome.
    void WhenConnected(std::function<void()> then);

    // The link was moved to another car: whatever the outage was, it is over.
    void Forget();

private:
    void Attach(TRCSocket& link);
    template <class Attempt>
    void Ask(Attempt&& attempt);
    void Connected();
    void Failed(const LinkFailure& failure);
    void Begin();
    void TellNow(const QString& message);
    bool CarMayMove() const;
    bool QuietTryWanted() const;
    void ScheduleRetry();
    void Retry();

    TRCSocket* FLink = nullptr;
    bool FDown = false;
    bool FTold = false;    // the outage has been told: nothing but a hand's request tells again
    bool FAsked = false;   // the connect under way was asked for by a hand: its failure is told
    bool FNotACar = false; // the peer does not read: no quiet retries
    Clock::time_point FSince;   // when the outage began
    Clock::time_point FTriedAt; // when the last quiet try began
    PackRec FLastSent{};
    std::function<void()> FOnConnected;
    std::function<void()> FWhenConnected;
    QObject FAnchor;
    QTimer FRetry;
};

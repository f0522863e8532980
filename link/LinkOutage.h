#pragma once
// A link failure told once per outage. A modal error box hands the pointer back where it was:
// over the backdrop the next move lets go of both sticks and sends again, and with the car off
// every move would open the next box. So after a failed connect or send the link counts as down,
// and while it is down only what a hand asked for at that moment tries the link again; what
// follows by itself (the paced records of a drag, the releases of the sticks) is dropped without
// a word and never sent later. The first send that succeeds ends the outage.
#include "link/PackRec.h"

class TRCSocket;

enum class SendIntent {
    // A hand asked for it now (a stick pressed, A, B or C, a colour picked): tries the link even
    // while it is down, and a failure reaches the caller.
    Deliberate,
    // Follows by itself (a drag's paced records after the first, a stick let go, the pointer
    // crossing the backdrop, a resize): goes while the link is up, dropped while it is down.
    Routine,
};

class LinkOutage {
public:
    bool Down() const { return FDown; }

    // Sends the record through the link, unless the link is down and the record is routine. A
    // failure starts the outage (or goes on with it) and reaches the caller; a success ends it.
    // Throws ESocketError.
    void Send(TRCSocket& link, const PackRec& record, int len, SendIntent intent);

    // Opens the connection now (see TRCSocket::Open), whatever the state: Connect is always
    // asked for by a hand. A failure starts the outage and reaches the caller; a success ends it.
    // Throws ESocketError.
    void Open(TRCSocket& link);

private:
    template <class Attempt>
    void Try(Attempt&& attempt);

    bool FDown = false;
};

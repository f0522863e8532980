#pragma once
// Why a connect failed, told apart by the OS socket layer (NativeSocket) so that nobody above it
// needs the system's error codes to know a refusal from a missing route.
#include <QString>

struct ConnectFailure {
    enum class Kind {
        Refused,     // something answered and refused: nothing listens at that port
        Unreachable, // no route to the host or its network
        TimedOut,    // no answer within the time (the system's or ours)
        NotFound,    // the name resolves to no address
        Other,
    };
    Kind What = Kind::Other;
    // The system's code (the resolver's for NotFound); 0 when there is none, as for a time-out
    // of our own.
    int Code = 0;
    // The system's (or the resolver's) own words, without the code; empty when there are none.
    QString Text;
};

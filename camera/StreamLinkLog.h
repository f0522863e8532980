#pragma once
// Why connections to the camera fail or end, as the stream worker meets it. The owner's
// callbacks never hear of these (connection trouble shows there only as a stall); they are kept
// for diagnosis (the probe prints them) and told as they happen to whoever listens.
#include "platform/core/ConnectFailure.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

struct StreamLinkEvent {
    enum class Kind {
        ConnectFailed,      // no connection: the system's reason (refused, timed out, no route, ...)
        CredentialsRefused, // a 401 answer to a request that carried credentials
        ErrorStatus,        // an answer with a status other than 2xx (taken as a stream all the same
                            // when it names a content type)
        ServerClosed,       // the server ended an open connection
        Dropped,            // the worker closed it (silence, an oversized head) or the exchange failed
    };
    Kind What;
    QString Text;
    std::chrono::steady_clock::time_point Time;
    // A failed connect: how it failed, with the system's code and words.
    ConnectFailure Failure;
    // An answer: its status after the protocol version ("404 Not Found").
    QString Status;
};

// The worker thread tells it what happens to each connection; it keeps the events until taken,
// and tells each to the listener as it comes.
class StreamLinkLog {
public:
    // Events kept until taken; older ones are dropped.
    static constexpr std::size_t MaxEvents = 64;

    // Worker thread, with each event as it is added. Set before the worker starts.
    std::function<void(const StreamLinkEvent&)> OnEvent;

    // ---- Worker thread ----
    // A connection attempt begins.
    void AttemptStarts();
    // The connection is made; the request goes out and the answer's head is read.
    void Exchanging() { FExchanging = true; }
    // The attempt has ended, with the connection open or not.
    void AttemptEnded(bool open) { FOpen = open; }
    // The attempt failed: before the connection was made (with how, when the system or the
    // resolver told), or in the exchange after it.
    void AttemptFailed(const QString& why, const std::optional<ConnectFailure>& failure = std::nullopt);
    // The same for the failure the attempt threw, whatever it is.
    void AttemptFailed(const std::exception_ptr& failure);
    void CredentialsRefused(const QString& statusLine);
    void ErrorStatus(const QString& statusLine);
    // The connection was found closed; an event when it was open.
    void FoundClosed();
    // The worker closes the connection for a reason of its own; an event when it was open.
    void Dropped(const QString& why);

    // Any thread: the events since the last call, oldest first.
    std::vector<StreamLinkEvent> Take();

private:
    void Add(StreamLinkEvent::Kind what, const QString& text, const ConnectFailure& failure = {},
             const QString& status = QString());

    bool FOpen = false;       // a connection is open that the worker has not closed itself
    bool FExchanging = false; // the connection is made; the exchange runs
    std::mutex FMutex;
    std::deque<StreamLinkEvent> FEvents; // guarded by FMutex
};

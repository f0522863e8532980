#pragma once
// The picture's lag as the stream worker follows it, image by image: each image is weighed by
// the lag policy (LagPolicy), the link log is told when the picture turns late or live (and how
// late, as that changes), and once the policy says so the stream jumps to live: the connection
// is closed, and the worker's next turn opens a new one, which the camera starts with its newest
// frame. Runs on the thread that uses the client.
#include "camera/LagPolicy.h"

#include <atomic>
#include <chrono>
#include <optional>

class LineClient;
class PartStream;
class StreamLinkLog;

class LagWatch {
public:
    // How late the picture is, told in steps of this many seconds, at most once in the interval
    // while it stays late.
    static constexpr double LagStep = 0.1;
    static constexpr std::chrono::seconds RetellInterval{1};

    LagWatch(LineClient& client, PartStream& parts, StreamLinkLog& link);
    LagWatch(const LagWatch&) = delete;
    LagWatch& operator=(const LagWatch&) = delete;

    // A stream's connection was made: the lag is weighed on it anew.
    void Connected();
    // The receive buffer for the next connection, in bytes (LagPolicy::ReceiveBuffer).
    int ReceiveBuffer() const { return FLag.ReceiveBuffer(); }

    // A part's header was read (the part stream's last step).
    void PartRead();
    // Its time stamp, when it had one.
    std::optional<double> PartStamp() const { return FPartStamp; }
    // Its image was read whole, bytes long; stamp is the stamp of the image handed over (the
    // newest, when late ones were passed over).
    void ImageRead(qsizetype bytes, std::optional<double> stamp);

    // After an image: tells the link log when the picture turns late or live (or how late
    // changes), and with jumpToLive jumps when the policy says so.
    void Follow(bool jumpToLive);
    // Any thread: the jumps to live so far.
    int Jumps() const { return FJumps.load(); }

    // Whether the link log is told of lag, having been told of told at toldAt: at once when the
    // picture turns late or live; while it stays late, when how late it is changes by a step,
    // but not again within the retell interval.
    static bool Retell(const LagPolicy::Lag& told, LagPolicy::Clock::time_point toldAt, const LagPolicy::Lag& lag,
                       LagPolicy::Clock::time_point now);
    // How late, in steps, when the camera's stamps tell.
    static std::optional<double> Rounded(const LagPolicy::Lag& lag);

private:
    LineClient& FClient;
    PartStream& FParts;
    StreamLinkLog& FLink;
    LagPolicy FLag;
    LagPolicy::Clock::duration FWaitedAtPart{}; // the client's input wait when the part's header came
    std::optional<double> FPartStamp;
    LagPolicy::Lag FTold; // what the link log was told last
    LagPolicy::Clock::time_point FToldAt;
    std::atomic<int> FJumps{0};
};

#pragma once
// How far the picture is behind what the camera sees, and what the stream worker does about it,
// by the clock alone. On a link narrower than the stream the camera's blocking writes fill its
// socket's send buffer and the link's queue with old frames: the picture falls behind by as
// much as those buffers hold, and nothing the reader does with bytes that have arrived brings
// it back. What does: a new connection (the camera starts it with its newest frame and an empty
// buffer), with a receive window sized to the link so that the buffers fill more slowly.
//
// What it knows of the lag: from the camera's time stamps where it sends them (the lag of an
// image is its arrival against its stamp, compared with the best seen on the connection, since
// the camera's clock is not ours); otherwise only that the link is saturated (the reader spends
// most of its time inside images waiting for their bytes, not between them waiting for the next
// one), which says the picture is behind but not by how much. The worker tells it what happens;
// the clock is injected, so its rules are tested without waiting.
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <optional>

class LagPolicy {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // A picture at least this far behind its connection's best is late: the view says so.
    static constexpr std::chrono::milliseconds LateAfter{500};
    // By the stamps, the stream is behind (and jumps to live when it stays so) from this lag on:
    // no camera's own delays vary so much for seconds together.
    static constexpr std::chrono::milliseconds BehindAfter{200};
    // The link is weighed over spans at least this long, with at least so many images in them.
    static constexpr std::chrono::milliseconds Span{1000};
    static constexpr int SpanImages = 3;
    // The link is saturated in a span in which the reader spent at least this share of the time
    // waiting for bytes inside images: on a link with room to spare an image arrives in a burst,
    // a small share; a reader slower than the link (a busy machine) finds its bytes waiting.
    static constexpr double SaturatedShare = 0.6;
    // ... and in which at least this share of the images the reader waited for trickled in: a
    // narrow link hands an image's bytes over packet by packet, in many waits none of which is
    // long. A camera that holds each image's tail back until its next frame (a fixed chunk size)
    // has the reader wait inside images as long on a full link, but in one wait per image, for
    // the tail: the rest came at once with the tail before. An image is held back when one wait
    // was over LongestWaitShare of the reader's waiting for it. A lossy narrow link holds images
    // back too, each stalled until a lost packet comes again (measured at 1 Mbit/s with a deep
    // queue: up to 7 in 8 images in a second), but never all of them; an image the reader waited
    // less than MinImageWait for was there whole and tells neither.
    static constexpr double TrickledShare = 0.1;
    static constexpr double LongestWaitShare = 0.5;
    static constexpr std::chrono::milliseconds MinImageWait{1};
    // How long the stream must stay behind (saturated, or behind by its stamps) before the worker
    // jumps to live, and the least time between two jumps. On a saturated link the camera's
    // send buffer grows again after each jump: the picture stays a frame's time behind for about
    // a second, then falls back in steps of a few frames. Measured at half the stream's rate
    // (8 runs each), a jump every 2 s kept the median age at 78-131 ms and the 99th percentile
    // at 81-277 ms; every 3 s let it reach 460 ms in one run, every 4 s 470-710 ms in all. The
    // frames cut off are old ones: as many were shown a second as with jumps every 4 s. One
    // span behind instead of two brought the first connection's jump from 2.1 s to 1.1 s, but
    // a camera that holds each part's tail back until its next frame (a fixed chunk size) has
    // the reader wait inside images on a full link, and one span of that made it jump when the
    // waits' shape was not yet weighed (it no longer counts as saturated; one span is untried).
    static constexpr std::chrono::milliseconds BehindBeforeJump{2000};
    static constexpr std::chrono::milliseconds JumpInterval{2000};
    // Without stamps, the time the link must stay saturated before the picture is said to be
    // late: the camera's send buffer fills this long before the picture is half a second behind.
    static constexpr std::chrono::milliseconds SaturatedBeforeLate{3000};
    // The receive window once the link was found narrow: this many round trips at the fastest
    // rate seen on it, so the window never holds back what the link carries, within bounds. A
    // window that small keeps the camera's congestion window small, and with it the send buffer
    // that the system sizes from it: measured, the lag in that buffer fell from about 0.9 s to
    // 0.1-0.3 s. The round trip is the shortest handshake seen: one that waited behind the
    // old connection's queue on the narrow link says nothing of the link's own delay.
    static constexpr double WindowRoundTrips = 2;
    static constexpr int MinReceiveBuffer = 4 * 1024;
    static constexpr int MaxReceiveBuffer = 256 * 1024;

    explicit LagPolicy(Now now = &Clock::now);

    // A connection was made, its handshake taking roundTrip: its best seen lag and the link's
    // weighing start anew.
    void Connected(std::chrono::microseconds roundTrip);
    // How the reader waited for an image's bytes after its part's header: in all, and its
    // longest single wait.
    struct Waits {
        Clock::duration Total{};
        Clock::duration Longest{};
    };
    // An image was read whole now: its bytes, how the reader waited for them, and the camera's
    // stamp for it in seconds, when it sends one.
    void Image(qsizetype bytes, const Waits& waited, std::optional<double> stamp);

    struct Lag {
        bool Late = false;
        // How far behind, when the stamps tell: the last image's lag against the best seen.
        std::optional<double> Seconds;
        // The link carries less than the camera sends.
        bool Saturated = false;
        bool operator==(const Lag&) const = default;
    };
    Lag Current() const;

    // The stream has stayed behind long enough, and the last jump is long enough ago.
    bool JumpDue() const;
    // The worker jumps now (it closes the connection and opens a new one).
    void Jumped();
    // The receive buffer for the next connection, in bytes: 0 (the system's own) until the link
    // has been found saturated, then sized to it.
    int ReceiveBuffer() const;

private:
    // Since when the stream has been behind; none while it is not.
    std::optional<Clock::time_point> BehindSince() const;

    Now FNow;
    // The connection.
    std::optional<double> FBestLag; // seconds, arrival less stamp, the least seen
    std::optional<double> FLastLag;
    bool FLate = false;
    bool FBehind = false;
    Clock::time_point FBehindSince; // the first image of the current run of those behind
    // The link's weighing: the span being measured, and the last verdict.
    Clock::time_point FSpanStart;
    Clock::duration FSpanBusy{};
    int FSpanWaited = 0; // images waited for at least MinImageWait
    int FSpanTrickled = 0; // of those, the ones not held back
    qint64 FSpanBytes = 0;
    int FSpanImages = 0;
    bool FSaturated = false;
    Clock::time_point FSaturatedSince;
    // Across connections.
    double FFastest = 0; // bytes per second, in a saturated span
    std::optional<std::chrono::microseconds> FRoundTrip; // the shortest handshake seen
    std::optional<Clock::time_point> FLastJump;
};

#pragma once
// When the camera picture goes stale and how long to wait before the next connection attempt,
// by the clock alone: the stream worker tells it what happens (an image now, a stream head, an
// attempt about to begin) and asks it. The clock is injected, so its rules are tested without
// waiting.
#include <atomic>
#include <chrono>
#include <functional>

class StreamPolicy {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // The picture is stale when no image has come for longer than this.
    static constexpr std::chrono::milliseconds StallTime{2000};
    // The pause before an attempt that follows one without an image: from the first, doubling up
    // to the most.
    static constexpr std::chrono::milliseconds FirstRetryPause{200};
    static constexpr std::chrono::milliseconds MaxRetryPause{2000};

    explicit StreamPolicy(Now now = &Clock::now);

    // ---- Freshness ----
    // Whether images are considered flowing (the worker's Connected). Any thread.
    bool Flowing() const { return FFlowing.load(); }
    void SetFlowing(bool flowing) { FFlowing = flowing; }
    // An image was handed over now: the picture is fresh, and the attempts start afresh.
    void ImageNow();
    // A response head was taken as a stream: images are flowing from now on. While they were
    // flowing already (a reconnect), the picture's age still runs from the last image, so a
    // server that answers and then gives nothing cannot keep an old picture up.
    void Connected();
    // The first moment at which the picture is stale; Clock::time_point::max() while nothing flows.
    Clock::time_point StaleAt() const;
    // Flowing, and stale by now.
    bool Stale() const;

    // ---- Retries ----
    // A connection attempt is about to begin: how long to wait first. The first attempt, and
    // one after an attempt that brought an image, go at once; each one after an attempt without
    // an image (a failed connect, a refusal, an answer that is no stream, a stream without
    // images) waits longer.
    std::chrono::milliseconds PauseBeforeAttempt();
    // The server asked for credentials that the next attempt brings: it goes at once.
    void RetryAtOnce() { FAtOnce = true; }

private:
    Now FNow;
    std::atomic<bool> FFlowing{false};
    Clock::time_point FFrameTime;
    bool FImageless = false; // no image since the last attempt began
    bool FAtOnce = false;
    std::chrono::milliseconds FRetryPause = FirstRetryPause;
};

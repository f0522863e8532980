/*
 * Turns image arrivals into two verdicts: lag against the connection's best stamp, and link
 * saturation, judged span by span. Image() gathers the evidence, while Current(), BehindSince()
 * and JumpDue() only read it against the clock. Connected() clears what belongs to one connection
 * but keeps the fastest rate, the shortest handshake and the last jump, so the jump interval and
 * buffer size outlast a reconnect.
 */
#include "camera/LagPolicy.h"

#include <algorithm>

namespace {

double Seconds(LagPolicy::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

LagPolicy::LagPolicy(Now now) : FNow(std::move(now))
{
    FSpanStart = FNow();
}

void LagPolicy::Connected(std::chrono::microseconds roundTrip)
{
    FRoundTrip = FRoundTrip ? std::min(*FRoundTrip, roundTrip) : roundTrip;
    FBehind = false;
    FBestLag.reset();
    FLastLag.reset();
    FLate = false;
    FSpanStart = FNow();
    FSpanBusy = {};
    FSpanWaited = 0;
    FSpanTrickled = 0;
    FSpanBytes = 0;
    FSpanImages = 0;
    FSaturated = false;
}

void LagPolicy::Image(qsizetype bytes, const Waits& waited, std::optional<double> stamp)
{
    const Clock::time_point now = FNow();
    if (stamp) {
        // Our clock less the camera's: their difference is the one thing unknown, the same for
        // every image, so the least lag seen is the connection's best.
        const double lag = Seconds(now.time_since_epoch()) - *stamp;
        // The best is lowered before the comparison, so the lag behind it is never negative, and a
        // connection's first stamped image counts as 0 behind.
        FBestLag = FBestLag ? std::min(*FBestLag, lag) : lag;
        FLastLag = lag;
        FLate = lag - *FBestLag >= Seconds(LateAfter);
        const bool behind = lag - *FBestLag >= Seconds(BehindAfter);
        if (behind && !FBehind)
            FBehindSince = now;
        FBehind = behind;
    }

    // One image's wait cannot count for more than the time the span has run.
    FSpanBusy += std::min<Clock::duration>(waited.Total, now - FSpanStart);
    if (waited.Total >= MinImageWait) {
        ++FSpanWaited;
        if (Seconds(waited.Longest) <= LongestWaitShare * Seconds(waited.Total))
            ++FSpanTrickled;
    }
    FSpanBytes += bytes;
    ++FSpanImages;
    const Clock::duration span = now - FSpanStart;
    if (span < Span || FSpanImages < SpanImages)
        return;
    // A 1.2 s span needs 0.72 s of waiting, and with 20 images waited for, at least 2 that
    // trickled.
    const bool saturated = Seconds(FSpanBusy) >= SaturatedShare * Seconds(span) &&
                           FSpanTrickled >= TrickledShare * FSpanWaited;
    if (saturated) {
        // Dated from the span's start, so the first saturated span already counts towards the time
        // behind.
        if (!FSaturated)
            FSaturatedSince = FSpanStart;
        FFastest = std::max(FFastest, double(FSpanBytes) / Seconds(span));
    }
    FSaturated = saturated;
    FSpanStart = now;
    FSpanBusy = {};
    FSpanWaited = 0;
    FSpanTrickled = 0;
    FSpanBytes = 0;
    FSpanImages = 0;
}

LagPolicy::Lag LagPolicy::Current() const
{
    Lag lag;
    lag.Saturated = FSaturated;
    if (FBestLag) {
        lag.Seconds = *FLastLag - *FBestLag;
        lag.Late = FLate;
    } else {
        lag.Late = FSaturated && FNow() - FSaturatedSince >= SaturatedBeforeLate;
    }
    return lag;
}

std::optional<LagPolicy::Clock::time_point> LagPolicy::BehindSince() const
{
    std::optional<Clock::time_point> since;
    if (FBestLag && FBehind)
        since = FBehindSince;
    // Either sign is enough; with both, the earlier start counts.
    if (FSaturated)
        since = since ? std::min(*since, FSaturatedSince) : FSaturatedSince;
    return since;
}

bool LagPolicy::JumpDue() const
{
    const auto since = BehindSince();
    if (!since)
        return false;
    const Clock::time_point now = FNow();
    return now - *since >= BehindBeforeJump && (!FLastJump || now - *FLastJump >= JumpInterval);
}

void LagPolicy::Jumped()
{
    FLastJump = FNow();
}

int LagPolicy::ReceiveBuffer() const
{
    if (FFastest <= 0 || !FRoundTrip)
        return 0;
    // At 125000 bytes/s and a 40 ms round trip this gives 10000 bytes; at 10 ms the 2500 is raised
    // to 4096.
    const double bytes = FFastest * WindowRoundTrips * Seconds(*FRoundTrip);
    return int(std::clamp(bytes, double(MinReceiveBuffer), double(MaxReceiveBuffer)));
}

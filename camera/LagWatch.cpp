/*
 * Feeds the client's waiting times and the camera's stamps to the lag policy and acts on its
 * answer. For each image PartRead() must come before ImageRead(), since it takes the mark the
 * image's wait is measured from; Follow() then reports the lag and may drop the connection.
 */
#include "camera/LagWatch.h"

#include "camera/PartStream.h"
#include "camera/StreamLinkLog.h"
#include "platform/core/LineClient.h"

#include <cmath>

LagWatch::LagWatch(LineClient& client, PartStream& parts, StreamLinkLog& link)
    : FClient(client), FParts(parts), FLink(link)
{
}

void LagWatch::Connected()
{
    FLag.Connected(FClient.Handshake());
}

void LagWatch::PartRead()
{
    // The client's total runs on, so it is marked here and subtracted in ImageRead(): 5.0 s here
    // and 5.3 s there make 0.3 s for the image. The longest wait is restarted instead, as it can't
    // be subtracted.
    FWaitedAtPart = FClient.InputWaited().Total;
    FClient.RestartLongestWait();
    FPartStamp = FParts.ImageStamp();
}

void LagWatch::ImageRead(qsizetype bytes, std::optional<double> stamp)
{
    const LineClient::InputWaits& waits = FClient.InputWaited();
    FLag.Image(bytes, {waits.Total - FWaitedAtPart, waits.Longest}, stamp);
}

void LagWatch::Follow(bool jumpToLive)
{
    const LagPolicy::Lag lag = FLag.Current();
    const auto now = LagPolicy::Clock::now();
    if (Retell(FTold, FToldAt, lag, now)) {
        if (!lag.Late)
            FLink.Live();
        else if (const auto seconds = Rounded(lag))
            FLink.Late(QStringLiteral("the picture is %1 s behind the camera").arg(*seconds, 0, 'f', 1), seconds);
        else
            FLink.Late(QStringLiteral("the link carries less than the camera sends: the picture falls behind"),
                       std::nullopt);
        FTold = lag;
        FToldAt = now;
    }

    if (!jumpToLive || !FLag.JumpDue())
        return;
    // The policy's verdict stands until Connected(), so this noted time is what keeps the next
    // call from jumping again.
    FLag.Jumped();
    ++FJumps;
    FClient.Disconnect();
    // A step the look-ahead read belongs to the connection closed: the next turn connects anew.
    FParts.Restart();
    FLink.JumpedToLive(lag.Seconds ? QStringLiteral("the picture stayed %1 s behind: a new connection starts at the "
                                                    "camera's newest frame")
                                         .arg(*lag.Seconds, 0, 'f', 1)
                                   : QStringLiteral("the link stayed saturated: a new connection starts at the "
                                                    "camera's newest frame"));
}

bool LagWatch::Retell(const LagPolicy::Lag& told, LagPolicy::Clock::time_point toldAt, const LagPolicy::Lag& lag,
                      LagPolicy::Clock::time_point now)
{
    // Going from 0.5 to 0.6 s late is held back 0.4 s after the last telling, and told once a full
    // second has passed.
    return lag.Late != told.Late || (lag.Late && Rounded(lag) != Rounded(told) && now - toldAt >= RetellInterval);
}

std::optional<double> LagWatch::Rounded(const LagPolicy::Lag& lag)
{
    // A lag of 0.74 s becomes 7 steps, so 0.7.
    return lag.Seconds ? std::optional(std::round(*lag.Seconds / LagStep) * LagStep) : std::nullopt;
}

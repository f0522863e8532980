#include "camera/CameraStatus.h"

#include "camera/MJPEGDecoderTypes.h"
#include "platform/core/HostPort.h"
#include "platform/core/UriSplitter.h"

#include <utility>

namespace {

// The system's words as the end of a sentence: "No route to host" as "no route to host".
QString InSentence(QString words)
{
    if (words.size() > 1 && words[0].isUpper() && words[1].isLower())
        words[0] = words[0].toLower();
    return words;
}

} // namespace

void CameraStatusLine::Start(const QString& url, bool withCredentials)
{
    const SplitUri uri = SplitUrl(url);
    FHost = JoinHostPort(uri.Host);
    FAddress = JoinHostPort(uri.Host, uri.Port.isEmpty() ? QString::number(DefaultHttpPort) : uri.Port);
    FCredentials = withCredentials;
    FPicture = false;
    FAwaitingWhy = false;
    FWaitingForFirst = false;
    FLateText.clear();
    Set(Tells::Hope, QStringLiteral("Connecting to ") + FAddress);
}

void CameraStatusLine::Frame(bool picture)
{
    if (picture) {
        FPicture = true;
        FWaitingForFirst = false;
        Set(Tells::Hope, QStringLiteral("Waiting for a picture from ") + FAddress);
    } else if (std::exchange(FPicture, false)) {
        FAwaitingWhy = true;
        FLateText.clear(); // no picture to be late
    }
}

void CameraStatusLine::State(int state)
{
    if (state == StateConnected) {
        FAwaitingWhy = false;
        // Told after a stream head, or after the first image of a stream that stalled.
        if (!FPicture)
            FWaitingForFirst = true;
        Set(Tells::Hope, QStringLiteral("Waiting for a picture from ") + FAddress);
    } else if (state == StateTimeOut) {
        FAwaitingWhy = false;
        // A stream so slow that its first picture has not come whole yet is no stall: it still
        // comes, and saying that nothing came for 2 s would send the operator looking for a fault.
        if (FWaitingForFirst)
            Set(Tells::Hope, QStringLiteral("Still waiting for the first picture from ") + FAddress);
        else
            Raise(Tells::Stall, QStringLiteral("No picture for 2 s"));
    }
}

void CameraStatusLine::Link(const StreamLinkEvent& event)
{
    switch (event.What) {
    case StreamLinkEvent::Kind::Late:
        FLateText = event.LateSeconds
                        ? QStringLiteral("The picture is %1 s behind: weak link").arg(*event.LateSeconds, 0, 'f', 1)
                        : QStringLiteral("The picture is behind: the link is too slow");
        return;
    case StreamLinkEvent::Kind::Live:
        FLateText.clear();
        return;
    case StreamLinkEvent::Kind::JumpedToLive:
        // The picture on show stays until the new connection's first: nothing to tell.
        return;
    default:
        break;
    }
    FAwaitingWhy = false;
    FWaitingForFirst = false;
    switch (event.What) {
    case StreamLinkEvent::Kind::ConnectFailed:
        if (event.Failure.What == ConnectFailure::Kind::Refused)
            Set(Tells::Fault, QStringLiteral("The camera refused the connection"));
        else
            Set(Tells::Fault, QStringLiteral("No camera at %1: %2")
                                  .arg(FHost, event.Failure.Text.isEmpty() ? event.Text : InSentence(event.Failure.Text)));
        break;
    case StreamLinkEvent::Kind::CredentialsRefused:
        Set(Tells::Fault, FCredentials ? QStringLiteral("The camera refused the user name or password")
                                       : QStringLiteral("The camera asks for a password"));
        break;
    case StreamLinkEvent::Kind::ErrorStatus:
        Set(Tells::Fault, QStringLiteral("The camera answered ") + event.Status);
        break;
    case StreamLinkEvent::Kind::ServerClosed:
        Raise(Tells::Lost, QStringLiteral("The camera closed the connection"));
        break;
    case StreamLinkEvent::Kind::Dropped:
        Raise(Tells::Lost, QStringLiteral("No answer from the camera at ") + FAddress);
        break;
    case StreamLinkEvent::Kind::JumpedToLive:
    case StreamLinkEvent::Kind::Late:
    case StreamLinkEvent::Kind::Live:
        break;
    }
}

void CameraStatusLine::Set(Tells tells, const QString& text)
{
    FTells = tells;
    FText = text;
}

// Only what weighs more than what the line tells now replaces it.
void CameraStatusLine::Raise(Tells tells, const QString& text)
{
    if (tells > FTells)
        Set(tells, text);
}

/*
 * Turns the stream's reports into one stored line and its weight. Start comes first, since the
 * later texts are built from the address it sets. Set overwrites whatever is there, while Raise
 * gives way to a heavier text, so a time-out cannot hide a refusal. Reports go on updating the
 * stored line while a picture shows; FPicture and FAwaitingWhy only decide whether Text gives it
 * out.
 */
#include "camera/CameraStatus.h"

#include "camera/MJPEGDecoderTypes.h"
#include "platform/core/HostPort.h"
#include "platform/core/UriSplitter.h"

#include <utility>

namespace {

// The system's words as the end of a sentence: "No route to host" as "no route to host".
QString InSentence(QString words)
{
    // Checking the second letter keeps abbreviations whole: "No route" becomes "no route", but
    // "TCP error" stays.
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
    Set(Tells::Hope, QStringLiteral("Connecting to ") + FAddress);
}

void CameraStatusLine::Frame(bool picture)
{
    if (picture) {
        FPicture = true;
        // Puts the weight back to the lightest, so an old fault cannot block what is raised during
        // this picture.
        Set(Tells::Hope, QStringLiteral("Waiting for a picture from ") + FAddress);
    } else if (std::exchange(FPicture, false)) {
        // Reached only by the first empty frame after a picture; repeats leave a reason already
        // given in view.
        FAwaitingWhy = true;
    }
}

void CameraStatusLine::State(int state)
{
    if (state == StateConnected) {
        FAwaitingWhy = false;
        Set(Tells::Hope, QStringLiteral("Waiting for a picture from ") + FAddress);
    } else if (state == StateTimeOut) {
        FAwaitingWhy = false;
        Raise(Tells::Stall, QStringLiteral("No picture for 2 s"));
    }
}

void CameraStatusLine::Link(const StreamLinkEvent& event)
{
    FAwaitingWhy = false;
    switch (event.What) {
    // One arg call fills both places, so a "%1" within the system's text is not replaced in turn.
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
    // At equal weight the earlier text stays. Stall replaces Lost, but Lost after Stall changes
    // nothing.
    if (tells > FTells)
        Set(tells, text);
}

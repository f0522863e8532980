#pragma once
// The one line the camera view shows while it has no picture: what the stream client knows of
// why, in the operator's words ("Connecting to ADDRESS:7777", "No picture for 2 s", "The
// camera refused the connection", ...); and over a picture, while the stream client knows the
// picture is late, that it is. Window-free: fed the stream's reports on the UI thread, it gives
// the line, which is empty while live pictures come.
#include "camera/StreamLinkLog.h"

#include <QString>

class CameraStatusLine {
public:
    // The camera is asked for at url, with credentials or without.
    void Start(const QString& url, bool withCredentials);
    // A frame came: a picture, or "no picture" (empty).
    void Frame(bool picture);
    // A state of the stream worker (StateConnected, StateTimeOut, ...).
    void State(int state);
    void Link(const StreamLinkEvent& event);

    // While a picture shows: empty, or that it is late. Empty after an empty frame until the
    // report that tells why (a stall's time-out; the worker's last word at its end tells nothing).
    QString Text() const
    {
        if (FPicture)
            return FLateText;
        return FAwaitingWhy ? QString() : FText;
    }
    // The line is about the picture on show (it is late), not about a missing one.
    bool OverPicture() const { return FPicture && !FLateText.isEmpty(); }

private:
    // What the line tells, in order of weight: a fault (a refusal, an error answer) stays until a
    // picture or a stream head comes; a stall replaces what tells only of the connection; a lost
    // connection replaces only the hopeful texts. What is learnt while a picture shows waits
    // for the picture to go.
    enum class Tells { Hope, Lost, Stall, Fault };
    void Set(Tells tells, const QString& text);
    void Raise(Tells tells, const QString& text);

    QString FAddress; // host:port, an IPv6 host in brackets
    QString FHost;
    bool FCredentials = false;
    bool FPicture = false;
    bool FAwaitingWhy = false;
    // A stream head came and no picture since: a stall is still the wait for the first one.
    bool FWaitingForFirst = false;
    QString FLateText; // empty while the picture is live
    Tells FTells = Tells::Hope;
    QString FText;
};

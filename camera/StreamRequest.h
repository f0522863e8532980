#pragma once
// The HTTP side of the stream worker's connections: the request it sends (a bare GET of the
// URL's target with a Host line, and an Authorization line when the last answer was a Digest
// challenge) and the head of the answer, read from the line client and judged (ResponseHead).
// One request per connection: after a challenge, the next connection carries the answer to it.
#include "camera/ResponseHead.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class LineClient;

class StreamRequest {
public:
    // Takes the URL apart. Throws EConvertError when its port text is not a number.
    void SetUrl(const QString& url, const QString& user, const QString& pass);

    const QString& Host() const { return FHost; }
    std::uint16_t Port() const { return FPort; }
    // The request target and the Host line that every request carries.
    const QString& Path() const { return FPath; }
    const QString& HostLine() const { return FHostLine; }

    // Sends the request on the client's new connection and reads the head of the answer: up to
    // its empty line, the read time-out's silence, or the first line that makes it too long.
    // Throws Exception when no line came (the peer closed or stayed silent). For a challenge,
    // the Authorization line of the next request is built here (throws Exception when the head
    // holds no Digest challenge).
    ResponseHead Exchange(LineClient& client);
    // The lines of the last head read.
    const QStringList& HeadLines() const { return FHeadLines; }

private:
    QString FHost;
    std::uint16_t FPort = 0;
    QString FPath;
    QString FHostLine;
    QString FUser;
    QString FPass;
    QString AuthStr; // the Authorization line the next request carries; empty for none
    QStringList FHeadLines;
};

/*
 * Builds the request from the URL's parts, sends it and judges the answer's head. SetUrl has to
 * come before Exchange. A challenge in one Exchange leaves an Authorization line that the next one
 * sends.
 */
#include "camera/StreamRequest.h"

#include "camera/DigestAuth.h"
#include "platform/core/HostPort.h"
#include "platform/core/LineClient.h"
#include "platform/core/UriSplitter.h"

void StreamRequest::SetUrl(const QString& url, const QString& user, const QString& pass)
{
    const SplitUri uri = SplitUrl(url);
    FHost = uri.Host;
    const int port = PortNumber(uri.Port);
    FPort = std::uint16_t(port);
    FPath = RequestTarget(uri);
    FUser = user;
    FPass = pass;
    FHostLine = QStringLiteral("Host: ") + JoinHostPort(FHost, port == DefaultHttpPort ? QString() : QString::number(port));
}

ResponseHead StreamRequest::Exchange(LineClient& client)
{
    client.WriteLn(QStringLiteral("GET ") + FPath + QStringLiteral(" HTTP/1.1"));
    client.WriteLn(FHostLine);
    // One request, with the Authorization line when a 401 asked for it: its answer is the head.
    const bool credentialsSent = !AuthStr.isEmpty();
    if (credentialsSent) {
        client.WriteLn(AuthStr);
        // Used for one request only; a further one carries credentials only after a new challenge.
        AuthStr.clear();
    }
    client.WriteLn();

    // The head of this answer alone: lines of earlier answers must not decide about this one.
    FHeadLines.clear();
    qsizetype bytes = 0;
    // An empty line ends the head, and so does a read that brings nothing; the lines read until
    // then are judged.
    for (QString line = client.ReadLn(); !line.isEmpty(); line = client.ReadLn()) {
        FHeadLines.append(line);
        bytes += line.size();
        // The line that went over the limit is kept, so ReadResponseHead counts the same totals
        // and answers TooLong.
        if (HeadTooLong(FHeadLines.size(), bytes))
            break;
    }
    const ResponseHead head = ReadResponseHead(FHeadLines, credentialsSent);
    if (head.What == ResponseHead::Kind::NoAnswer)
        throw Exception(client.ReadTimedOut() ? QStringLiteral("No answer to the request within %1 s")
                                                    .arg(client.ReadTimeout.count() / 1000.0)
                                              : QStringLiteral("No answer to the request"));
    // The digest covers the request target, so it takes the same FPath that the GET line sends.
    if (head.What == ResponseHead::Kind::Challenge)
        AuthStr = BuildDigestAuthorization(FHeadLines, FUser, FPass, FPath);
    return head;
}

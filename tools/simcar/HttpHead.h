#pragma once
// The camera server's side of HTTP: reading and parsing a request head, and writing the short
// answers that end a connection.
#include "tools/simcar/Net.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace simcar {

struct HttpRequest {
    QByteArray Method;
    QByteArray Target;
    QByteArray Version;
    QList<QPair<QByteArray, QByteArray>> Headers; // names as sent, values trimmed

    // The value of the first header of that name, in any letter case; empty when there is none.
    QByteArray Header(const QByteArray& name) const;
};

// Reads up to and including the empty line that ends a request head (CR LF or LF alone).
// Gives up on a head larger than 16 KiB, after 10 seconds, at the stop signal or when the
// peer closes first. Bytes after the head (a second request, say) are left unread or dropped.
std::optional<QByteArray> ReadRequestHead(int fd, const StopSignal& stop);

// Parses the request line and the header lines of a head.
std::optional<HttpRequest> ParseRequestHead(const QByteArray& head);

// A complete short answer with a text body, for an answer after which we close:
// "HTTP/1.1 <status>", the extra header lines (each ending in CR LF), Content-Type text/plain,
// Content-Length, Connection: close, the empty line and the body.
QByteArray TextAnswer(const QByteArray& status, const QByteArray& extraHeaders, const QByteArray& body);

} // namespace simcar

#pragma once
// One rule for a host and a port written together, as URLs, the Host line of a request and
// messages write them: an IPv6 address in brackets ("[::1]:7777"), a name or an IPv4 address as
// it is ("127.0.0.1:7777"); a URL that names no port means port 80.
#include <QString>
#include <QStringView>

inline constexpr int DefaultHttpPort = 80;

struct HostPort {
    QString Host; // without brackets
    QString Port; // the port text as written; empty when there is none
};

// "host", "host:port", "[v6address]" or "[v6address]:port" taken apart.
HostPort SplitHostPort(QStringView authority);

// The host, in brackets when it is an IPv6 address (two ':' at the least, which no name and no
// IPv4 address holds), then ':' and the port text when there is one. A text with one ':' (an
// address a user typed with a port of its own) is written as it is.
QString JoinHostPort(const QString& host, const QString& port = QString());

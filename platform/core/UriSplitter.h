#pragma once
// Takes a URL apart the way the camera worker needs it (scheme://[user@]host[:port]/path/doc?query#frag).
#include <QString>

struct SplitUri {
    QString Protocol;
    QString Host;      // without brackets for an IPv6 address
    QString Port;      // the port text as written; empty when the URL has none
    QString Path;      // "/" followed by everything up to and including the last '/'
    QString Document;  // what follows the path
    QString Query;     // after the first '?', without the fragment
    QString Fragment;
};

// Backslashes before the first '?' or '#' count as '/'. A user-information part ("user:pass@")
// is dropped. A text without "://" is taken as a path alone: host and port stay empty.
SplitUri SplitUrl(const QString& url);

// The port text as a number: 80 when it is empty. Throws EConvertError when it is not a whole
// number within 0 ... 65535 ("'1:7777' is not a valid integer value").
int PortNumber(const QString& portText);

// What goes into the request line: path + document, then "?" + query when there is a query.
// Nothing is percent-encoded.
QString RequestTarget(const SplitUri& uri);

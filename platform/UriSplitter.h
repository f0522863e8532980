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

SplitUri SplitUrl(const QString& url);

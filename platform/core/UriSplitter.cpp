/*
 * Cuts a URL into text parts: fragment and query come off first, then the scheme, and what remains
 * divides into authority and path. The port stays text until PortNumber checks and converts it.
 * RequestTarget joins path, document and query again for the request line.
 */
#include "platform/core/UriSplitter.h"

#include "platform/core/Exception.h"
#include "platform/core/HostPort.h"

namespace {

constexpr int HighestPort = 65535;

// Splits the text after the last '/' off: "/" + "a/b/" and "doc" for "a/b/doc".
void SplitPathAndDocument(const QString& rest, SplitUri& uri)
{
    // Without a '/', lastIndexOf gives -1: Path is then just "/" and the whole text becomes the
    // Document.
    const qsizetype lastSlash = rest.lastIndexOf(u'/');
    uri.Path = u'/' + rest.left(lastSlash + 1);
    uri.Document = rest.mid(lastSlash + 1);
}

// Host and port text out of "[user@]host[:port]" or "[user@][v6address][:port]".
void SplitAuthority(QStringView authority, SplitUri& uri)
{
    HostPort split = SplitHostPort(authority.mid(authority.lastIndexOf(u'@') + 1));
    uri.Host = std::move(split.Host);
    uri.Port = std::move(split.Port);
}

} // namespace

SplitUri SplitUrl(const QString& url)
{
    SplitUri uri;
    QString rest = url;

    qsizetype cut = rest.size();
    for (const QChar mark : {u'?', u'#'}) {
        const qsizetype at = rest.indexOf(mark);
        if (at >= 0 && at < cut)
            cut = at;
    }
    for (qsizetype i = 0; i < cut; ++i)
        if (rest[i] == u'\\')
            rest[i] = u'/';

    // The first '?' starts the query even when a '#' stands before it.
    const qsizetype question = rest.indexOf(u'?');
    // With a query the search starts at its '?', so "/a#b?c#d" leaves "/a#b" as the path text,
    // with query "c" and fragment "d".
    const qsizetype hash = rest.indexOf(u'#', question < 0 ? 0 : question);
    if (hash >= 0) {
        uri.Fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    if (question >= 0) {
        uri.Query = rest.mid(question + 1);
        rest.truncate(question);
    }

    // Searched only after the query is cut off, so a "://" within a query is not taken for the end
    // of the scheme.
    const qsizetype schemeEnd = rest.indexOf(u"://");
    if (schemeEnd < 0) {
        SplitPathAndDocument(rest.startsWith(u'/') ? rest.mid(1) : rest, uri);
        return uri;
    }
    uri.Protocol = rest.left(schemeEnd);
    rest.remove(0, schemeEnd + 3);

    const qsizetype slash = rest.indexOf(u'/');
    SplitAuthority(rest.left(slash < 0 ? rest.size() : slash), uri);
    SplitPathAndDocument(slash < 0 ? QString() : rest.mid(slash + 1), uri);
    return uri;
}

int PortNumber(const QString& portText)
{
    if (portText.isEmpty())
        return DefaultHttpPort;
    const auto notANumber = [&portText] {
        return EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(portText));
    };
    int port = 0;
    for (const QChar c : portText) {
        if (c < u'0' || c > u'9')
            throw notANumber();
        port = port * 10 + (c.unicode() - u'0');
        // Checked after every digit, so port never goes above 655359 and cannot overflow, however
        // long the text is.
        if (port > HighestPort)
            throw notANumber();
    }
    return port;
}

QString RequestTarget(const SplitUri& uri)
{
    QString target = uri.Path + uri.Document;
    if (!uri.Query.isEmpty())
        target += u'?' + uri.Query;
    return target;
}

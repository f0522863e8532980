/*
 * Splits a host and port text at a colon and joins the two again, with brackets keeping an
 * address's own colons apart.
 */
#include "platform/core/HostPort.h"

HostPort SplitHostPort(QStringView authority)
{
    const qsizetype closing = authority.indexOf(u']');
    if (authority.startsWith(u'[') && closing > 0) {
        // The search starts at the bracket, so "[::1]:7777" gives "::1" and "7777".
        const qsizetype colon = authority.indexOf(u':', closing);
        return {authority.mid(1, closing - 1).toString(), colon < 0 ? QString() : authority.mid(colon + 1).toString()};
    }
    const qsizetype colon = authority.indexOf(u':');
    if (colon < 0)
        return {authority.toString(), QString()};
    return {authority.left(colon).toString(), authority.mid(colon + 1).toString()};
}

QString JoinHostPort(const QString& host, const QString& port)
{
    const QString written = host.count(u':') >= 2 ? u'[' + host + u']' : host;
    return port.isEmpty() ? written : written + u':' + port;
}

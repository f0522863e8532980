#include "camera/DigestAuth.h"

// Stub until Digest authentication is built.
QString MD5Hex(const QString&)
{
    return {};
}
QString Unquote(const QString& text)
{
    return text;
}
QString BuildDigestAuthorization(const QStringList&, const QString&, const QString&, const QString&, const QString&)
{
    return {};
}

#pragma once
// HTTP Digest authentication (MD5, qop auth) for the camera stream: builds the Authorization
// line that answers a 401 challenge.
#include <QString>
#include <QStringList>

// MD5 of the text as 7-bit ASCII (characters above U+007F count as '?'), 32 lower-case hex digits.
QString MD5Hex(const QString& text);

// The text without one pair of enclosing double quotes, if it has them.
QString Unquote(const QString& text);

// Builds "Authorization: Digest ..." from the head of a 401 answer (status line first), the
// user name, the password and the request target. Throws Exception when the head holds no
// challenge. cnonceSource feeds the client nonce; empty means the current local date and time.
QString BuildDigestAuthorization(const QStringList& responseHead, const QString& user, const QString& pass,
                                 const QString& path, const QString& cnonceSource = QString());

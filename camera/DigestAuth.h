#pragma once
// HTTP Digest authentication (MD5, qop auth) for the camera stream: builds the Authorization
// line that answers a 401 challenge.
#include <QString>
#include <QStringList>

// MD5 of the text as 7-bit ASCII, one byte per UTF-16 unit (every unit above U+007F counts as
// '?', as on the wire), 32 lower-case hex digits.
QString MD5Hex(const QString& text);

// The text without one pair of enclosing double quotes, if it has them.
QString Unquote(const QString& text);

// The parameters of the first "WWW-Authenticate: Digest ..." line of a response head, each
// exactly as the server wrote it (name=value, quotes included), in the server's order. They are
// split at commas outside double quotes; blanks around them and empty ones are dropped.
// Throws Exception when the head holds no Digest challenge.
QStringList DigestChallengeParams(const QStringList& responseHead);

// "Authorization: Digest " followed by username, the challenge's parameters, uri, cnonce, nc and
// response, separated by "," alone. A qop that lists several options including auth goes back
// as qop=auth; every other parameter as the server wrote it. The response is computed for MD5, qop auth and nonce count
// 00000001 from the user name, the password, the request target (method GET), the cnonce as
// given and the challenge's realm and nonce (one pair of quotes removed).
QString DigestAuthorizationLine(const QStringList& challengeParams, const QString& user, const QString& pass,
                                const QString& path, const QString& cnonce);

// Builds "Authorization: Digest ..." from the head of a 401 answer (status line first), the
// user name, the password and the request target. Throws Exception when the head holds no
// challenge. The cnonce is the MD5 of cnonceSource; empty means the current local date and time.
QString BuildDigestAuthorization(const QStringList& responseHead, const QString& user, const QString& pass,
                                 const QString& path, const QString& cnonceSource = QString());

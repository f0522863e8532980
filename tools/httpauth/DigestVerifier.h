#pragma once
// The server's side of HTTP Digest access authentication (RFC 2617, MD5, qop auth): the
// parameters of an Authorization header, and whether they prove the password for a request.
#include <QByteArray>
#include <QMap>
#include <functional>
#include <optional>

namespace httpauth {

// MD5 as 32 lower-case hexadecimal digits.
QByteArray Md5Hex(const QByteArray& text);

// Splits the parameters of a "Digest name=value, ..." header value at commas outside quotes
// (with or without a blank after them). Names are lower-cased; quoted values lose their quotes
// and backslash escapes; the first of two equal names counts. Empty for another scheme or a
// malformed list.
std::optional<QMap<QByteArray, QByteArray>> ParseDigestParams(const QByteArray& headerValue);

// The value of the first Authorization line of a request head (request line first, lines
// ending in CR LF or LF alone), trimmed; empty when there is none.
QByteArray AuthorizationValue(const QByteArray& requestHead);

// What the server expects of an answer to its challenge.
struct DigestExpectation {
    QByteArray User;
    QByteArray Password;
    QByteArray Realm;
    QByteArray Method;                               // of the request, such as "GET"
    QByteArray Target;                               // the request line's target
    std::function<bool(const QByteArray&)> NonceOk;  // whether the server issued this nonce
    QByteArray Opaque;                               // checked when the answer carries one
};

// Whether the Authorization header value proves the password for this request: the expected
// user and realm, a nonce the server issued, the request's own target as uri, qop auth with a
// nonce count and a cnonce, MD5 (or no algorithm named), and the response
// MD5(MD5(user:realm:password):nonce:nc:cnonce:auth:MD5(method:uri)).
bool VerifyDigest(const QByteArray& authorization, const DigestExpectation& expected);

} // namespace httpauth

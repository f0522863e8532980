#pragma once
// The camera's Digest access authentication (MD5, quality of protection auth): the challenge
// of a 401 answer, and the check of a client's Authorization header against it.
#include "tools/httpauth/DigestVerifier.h"

#include <QByteArray>
#include <deque>
#include <mutex>

namespace simcar {

inline constexpr char DigestRealm[] = "drovik-simcar";

using httpauth::Md5Hex;
using httpauth::ParseDigestParams;

class DigestGuard {
public:
    DigestGuard(QByteArray user, QByteArray password);

    // The value of a WWW-Authenticate header with a fresh nonce:
    // Digest realm="drovik-simcar", qop="auth", nonce="<hex>", opaque="<hex>"
    QByteArray Challenge();
    // Whether the Authorization header value proves the password for this request: our user,
    // realm and opaque, a nonce we issued, the request's own target as uri, qop auth, and the
    // response MD5(MD5(user:realm:pass):nonce:nc:cnonce:auth:MD5(method:uri)).
    bool Check(const QByteArray& authorization, const QByteArray& method, const QByteArray& target) const;

private:
    static QByteArray RandomHex(int bytes);

    QByteArray FUser;
    QByteArray FPassword;
    QByteArray FOpaque;
    mutable std::mutex FMutex;
    std::deque<QByteArray> FNonces; // the latest issued, newest last
};

} // namespace simcar

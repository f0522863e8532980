/*
 * Issues Digest challenges and checks answers against the nonces it still remembers. FMutex guards
 * that list, because the server's client threads share one guard; the other members stay as
 * constructed and are read without it.
 */
#include "tools/simcar/DigestGuard.h"

#include <QRandomGenerator>
#include <algorithm>

namespace simcar {
namespace {

// Enough for every client of a busy test; older nonces are forgotten and challenged again.
constexpr std::size_t KeptNonces = 64;
constexpr int NonceBytes = 16;
constexpr int OpaqueBytes = 8;

} // namespace

DigestGuard::DigestGuard(QByteArray user, QByteArray password)
    : FUser(std::move(user)), FPassword(std::move(password)), FOpaque(RandomHex(OpaqueBytes))
{
}

QByteArray DigestGuard::RandomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    for (char& c : random)
        c = char(QRandomGenerator::system()->bounded(256));
    return random.toHex();
}

QByteArray DigestGuard::Challenge()
{
    const QByteArray nonce = RandomHex(NonceBytes);
    {
        const std::lock_guard lock(FMutex);
        FNonces.push_back(nonce);
        // The 65th nonce pushes out the first, so a client that answers that late is refused and
        // needs a new challenge.
        if (FNonces.size() > KeptNonces)
            FNonces.pop_front();
    }
    return QByteArray("Digest realm=\"") + DigestRealm + "\", qop=\"auth\", nonce=\"" + nonce + "\", opaque=\"" +
           FOpaque + "\"";
}

bool DigestGuard::Check(const QByteArray& authorization, const QByteArray& method, const QByteArray& target) const
{
    // Handed to the verifier as a callback, so the lock is held just for the lookup and not for
    // the whole verification.
    const auto issued = [this](const QByteArray& nonce) {
        const std::lock_guard lock(FMutex);
        return std::find(FNonces.begin(), FNonces.end(), nonce) != FNonces.end();
    };
    return httpauth::VerifyDigest(authorization, {FUser, FPassword, DigestRealm, method, target, issued, FOpaque});
}

} // namespace simcar

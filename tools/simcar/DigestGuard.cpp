#include "tools/simcar/DigestGuard.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <algorithm>

namespace simcar {
namespace {

// Enough for every client of a busy test; older nonces are forgotten and challenged again.
constexpr std::size_t KeptNonces = 64;
constexpr int NonceBytes = 16;
constexpr int OpaqueBytes = 8;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray Unquote(const QByteArray& value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return value;
    QByteArray plain;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        if (value[i] == '\\' && i + 1 < value.size() - 1)
            ++i;
        plain += value[i];
    }
    return plain;
}

// Parameters split at commas that stand outside a quoted string.
QList<QByteArray> SplitParams(const QByteArray& text)
{
    QList<QByteArray> items;
    QByteArray item;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            item += c;
            item += text[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            items.append(item.trimmed());
            item.clear();
            continue;
        }
        item += c;
    }
    items.append(item.trimmed());
    return items;
}

} // namespace

QByteArray Md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

std::optional<QMap<QByteArray, QByteArray>> ParseDigestParams(const QByteArray& headerValue)
{
    const QByteArray value = headerValue.trimmed();
    constexpr qsizetype SchemeLength = 6; // "Digest"
    if (value.size() <= SchemeLength || value.left(SchemeLength).toLower() != "digest" ||
        !IsBlank(value[SchemeLength]))
        return std::nullopt;
    QMap<QByteArray, QByteArray> params;
    for (const QByteArray& item : SplitParams(value.mid(SchemeLength + 1))) {
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        if (equals <= 0)
            return std::nullopt;
        const QByteArray name = item.left(equals).trimmed().toLower();
        if (!params.contains(name))
            params.insert(name, Unquote(item.mid(equals + 1).trimmed()));
    }
    return params;
}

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
        if (FNonces.size() > KeptNonces)
            FNonces.pop_front();
    }
    return QByteArray("Digest realm=\"") + DigestRealm + "\", qop=\"auth\", nonce=\"" + nonce + "\", opaque=\"" +
           FOpaque + "\"";
}

bool DigestGuard::Check(const QByteArray& authorization, const QByteArray& method, const QByteArray& target) const
{
    const auto params = ParseDigestParams(authorization);
    if (!params)
        return false;
    const auto param = [&](const char* name) { return params->value(name); };
    const QByteArray nonce = param("nonce");
    {
        const std::lock_guard lock(FMutex);
        if (nonce.isEmpty() || std::find(FNonces.begin(), FNonces.end(), nonce) == FNonces.end())
            return false;
    }
    if (param("username") != FUser || param("realm") != DigestRealm || param("uri") != target ||
        param("qop") != "auth" || param("nc").isEmpty() || param("cnonce").isEmpty())
        return false;
    if (params->contains("opaque") && param("opaque") != FOpaque)
        return false;
    if (params->contains("algorithm") && param("algorithm").toUpper() != "MD5")
        return false;
    const QByteArray ha1 = Md5Hex(FUser + ':' + DigestRealm + ':' + FPassword);
    const QByteArray ha2 = Md5Hex(method + ':' + target);
    const QByteArray expected = Md5Hex(ha1 + ':' + nonce + ':' + param("nc") + ':' + param("cnonce") + ":auth:" + ha2);
    return param("response").toLower() == expected;
}

} // namespace simcar

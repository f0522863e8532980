/*
 * Checks an HTTP Digest answer by computing the response afresh from the expected values and
 * comparing it with the one sent. AuthorizationValue picks the header value out of a raw request
 * head, and VerifyDigest has ParseDigestParams split that value into a map before testing the
 * entries. Nothing is kept between calls; whether a nonce is acceptable is left to the caller's
 * NonceOk.
 */
#include "tools/httpauth/DigestVerifier.h"

#include <QCryptographicHash>
#include <QList>

namespace httpauth {
namespace {

constexpr char Scheme[] = "digest";
// sizeof counts the terminating null, hence the 1 taken off.
constexpr qsizetype SchemeLength = sizeof Scheme - 1;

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
        // The bound leaves out the closing quote, so a backslash right before it is kept as a
        // plain character.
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
        // An escaped quote must not end the quoted string, or a comma after it would split the
        // value. The backslash stays in the item, since Unquote removes it later.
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
    // The size test guards the index at the end of the condition. "Digest" alone is refused by
    // size, "Digestive x" because an "i" stands where the blank must be.
    if (value.size() <= SchemeLength || value.left(SchemeLength).toLower() != Scheme || !IsBlank(value[SchemeLength]))
        return std::nullopt;
    QMap<QByteArray, QByteArray> params;
    for (const QByteArray& item : SplitParams(value.mid(SchemeLength + 1))) {
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        // Refuses both an item without an equals sign (-1) and one without a name (0). Only the
        // first sign splits, so a value may contain more of them.
        if (equals <= 0)
            return std::nullopt;
        const QByteArray name = item.left(equals).trimmed().toLower();
        // insert would replace an earlier value, so the test is what makes the first one count.
        if (!params.contains(name))
            params.insert(name, Unquote(item.mid(equals + 1).trimmed()));
    }
    return params;
}

QByteArray AuthorizationValue(const QByteArray& requestHead)
{
    constexpr char Name[] = "authorization:";
    const QList<QByteArray> lines = requestHead.split('\n');
    // Starts at 1 to pass over the request line; the empty line that ends the headers stops the
    // search, so a body is not searched.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            break;
        if (line.size() >= qsizetype(sizeof Name - 1) && line.left(sizeof Name - 1).toLower() == Name)
            return line.mid(sizeof Name - 1).trimmed();
    }
    return {};
}

bool VerifyDigest(const QByteArray& authorization, const DigestExpectation& expected)
{
    const auto params = ParseDigestParams(authorization);
    if (!params)
        return false;
    // A missing parameter reads as empty, so the isEmpty tests below cover absent and empty alike.
    const auto param = [&](const char* name) { return params->value(name); };
    const QByteArray nonce = param("nonce");
    // An unset NonceOk refuses every answer, as calling an empty std::function would throw. The
    // callback runs before the other fields are compared, so it also sees nonces of answers
    // refused later.
    if (nonce.isEmpty() || !expected.NonceOk || !expected.NonceOk(nonce))
        return false;
    if (param("username") != expected.User || param("realm") != expected.Realm || param("uri") != expected.Target ||
        param("qop") != "auth" || param("nc").isEmpty() || param("cnonce").isEmpty())
        return false;
    if (params->contains("opaque") && param("opaque") != expected.Opaque)
        return false;
    if (params->contains("algorithm") && param("algorithm").toUpper() != "MD5")
        return false;
    const QByteArray ha1 = Md5Hex(expected.User + ':' + expected.Realm + ':' + expected.Password);
    const QByteArray ha2 = Md5Hex(expected.Method + ':' + expected.Target);
    const QByteArray response =
        Md5Hex(ha1 + ':' + nonce + ':' + param("nc") + ':' + param("cnonce") + ":auth:" + ha2);
    // Md5Hex gives lower-case digits, so a response sent in upper case is lowered to match.
    return param("response").toLower() == response;
}

} // namespace httpauth

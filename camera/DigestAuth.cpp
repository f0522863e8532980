#include "camera/DigestAuth.h"

#include "platform/core/Exception.h"
#include "platform/core/Text.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <optional>

namespace {

constexpr QStringView ChallengeHeader = u"WWW-Authenticate";
constexpr QStringView DigestScheme = u"Digest";
// Challenge text kept after the scheme word; anything beyond it is cut off.
constexpr qsizetype MaxChallengeLength = 1024;
const QString NonceCount = QStringLiteral("00000001");

// Blanks and control characters: everything up to and including U+0020.
bool IsBlank(QChar c)
{
    return c.unicode() <= u' ';
}

// The text after the scheme word of a "WWW-Authenticate: Digest ..." line; nothing when the
// line is something else.
std::optional<QString> DigestChallengeText(const QString& line)
{
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0 || QStringView(line).left(colon).compare(ChallengeHeader, Qt::CaseInsensitive) != 0)
        return {};
    qsizetype scheme = colon + 1;
    while (scheme < line.size() && IsBlank(line[scheme]))
        ++scheme;
    const QStringView value = QStringView(line).mid(scheme);
    if (!value.startsWith(DigestScheme, Qt::CaseInsensitive)
        || (value.size() > DigestScheme.size() && !IsBlank(value[DigestScheme.size()])))
        return {};
    return TrimControls(value.mid(DigestScheme.size(), MaxChallengeLength).toString());
}

// Cuts at commas outside double quotes; a backslash inside quotes escapes the next character.
QStringList SplitParams(const QString& challenge)
{
    QStringList params;
    QString current;
    bool inQuotes = false;
    bool escaped = false;
    const auto flush = [&params, &current] {
        const QString param = TrimControls(current);
        if (!param.isEmpty())
            params.append(param);
        current.clear();
    };
    for (const QChar c : challenge) {
        if (c == u',' && !inQuotes) {
            flush();
            continue;
        }
        current += c;
        if (escaped)
            escaped = false;
        else if (inQuotes && c == u'\\')
            escaped = true;
        else if (c == u'"')
            inQuotes = !inQuotes;
    }
    flush();
    return params;
}

// The value of the first parameter whose name matches in any letter case, quotes included.
QString ParamValue(const QStringList& params, QStringView name)
{
    for (const QString& param : params) {
        const qsizetype equals = param.indexOf(u'=');
        if (equals >= 0 && QStringView(param).left(equals).compare(name, Qt::CaseInsensitive) == 0)
            return param.mid(equals + 1);
    }
    return {};
}

// The challenge's parameter as it goes back. A qop that offers several options is answered
// with the one the response is computed for, unquoted as RFC 2617 writes it; strict servers
// refuse their own list echoed back. Everything else goes back as the server wrote it.
QString Echoed(const QString& param)
{
    const qsizetype equals = param.indexOf(u'=');
    if (equals < 0 || TrimControls(QStringView(param).left(equals)).compare(u"qop", Qt::CaseInsensitive) != 0)
        return param;
    const QStringList options = Unquote(TrimControls(QStringView(param).mid(equals + 1))).split(u',');
    if (options.size() < 2)
        return param;
    for (const QString& option : options)
        if (TrimControls(option).compare(u"auth", Qt::CaseInsensitive) == 0)
            return QStringLiteral("qop=auth");
    return param;
}

QString Quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString MD5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(ToAscii7(text), QCryptographicHash::Md5).toHex());
}

QString Unquote(const QString& text)
{
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        return text.mid(1, text.size() - 2);
    return text;
}

QStringList DigestChallengeParams(const QStringList& responseHead)
{
    for (const QString& line : responseHead) {
        if (const std::optional<QString> challenge = DigestChallengeText(line))
            return SplitParams(*challenge);
    }
    throw Exception(QStringLiteral("No Digest challenge in the answer of the camera server"));
}

QString DigestAuthorizationLine(const QStringList& challengeParams, const QString& user, const QString& pass,
                                const QString& path, const QString& cnonce)
{
    const QString realm = Unquote(ParamValue(challengeParams, u"realm"));
    const QString nonce = Unquote(ParamValue(challengeParams, u"nonce"));
    const QString ha1 = MD5Hex(user + u':' + realm + u':' + pass);
    const QString ha2 = MD5Hex(QStringLiteral("GET:") + path);
    const QString response =
        MD5Hex(ha1 + u':' + nonce + u':' + NonceCount + u':' + cnonce + QStringLiteral(":auth:") + ha2);

    QStringList entries;
    entries << QStringLiteral("username=") + Quoted(user);
    for (const QString& param : challengeParams)
        entries << Echoed(param);
    entries << QStringLiteral("uri=") + Quoted(path) << QStringLiteral("cnonce=") + Quoted(cnonce)
            << QStringLiteral("nc=") + NonceCount << QStringLiteral("response=") + Quoted(response);
    // A line break inside a user name or target must not end the header line early.
    return QStringLiteral("Authorization: Digest ") + entries.join(u',').replace(QStringLiteral("\r\n"), QStringLiteral(","));
}

QString BuildDigestAuthorization(const QStringList& responseHead, const QString& user, const QString& pass,
                                 const QString& path, const QString& cnonceSource)
{
    const QStringList params = DigestChallengeParams(responseHead);
    const QString source =
        cnonceSource.isEmpty() ? QDateTime::currentDateTime().toString(Qt::ISODate) : cnonceSource;
    return DigestAuthorizationLine(params, user, pass, path, MD5Hex(source));
}

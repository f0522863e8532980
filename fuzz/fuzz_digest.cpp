// The Digest answer to a 401: the challenge parameters and the Authorization line built from a
// response head made of the input's lines (split at LF, one CR before it dropped, as the
// worker reads them).
#include "camera/DigestAuth.h"
#include "fuzz/FuzzCheck.h"
#include "platform/core/Exception.h"

namespace {

const QString Prefix = QStringLiteral("Authorization: Digest ");
// The challenge text kept after the scheme word, and the longest of the parts we add to it.
constexpr qsizetype MaxChallengeLength = 1024;
constexpr qsizetype MaxAddedLength = 256;
constexpr qsizetype Md5HexLength = 32;

bool IsBlank(QChar c)
{
    return c.unicode() <= u' ';
}

QStringList HeadLines(const QByteArray& bytes)
{
    QStringList lines;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(QString::fromUtf8(line));
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList head = HeadLines(FuzzBytes(data, size));

    bool challenged = true;
    try {
        for (const QString& param : DigestChallengeParams(head)) {
            FUZZ_REQUIRE(!param.isEmpty());
            FUZZ_REQUIRE(!IsBlank(param.front()) && !IsBlank(param.back()));
        }
    } catch (const Exception&) {
        challenged = false;
    }

    QString line;
    try {
        line = BuildDigestAuthorization(head, QStringLiteral("operator"), QStringLiteral("secret"), QStringLiteral("/"),
                                        QStringLiteral("fuzz"));
    } catch (const Exception&) {
        FUZZ_REQUIRE(!challenged);
        return 0;
    }
    FUZZ_REQUIRE(challenged);
    FUZZ_REQUIRE(line.startsWith(Prefix));
    FUZZ_REQUIRE(!line.contains(u'\n'));
    FUZZ_REQUIRE(line.size() <= Prefix.size() + MaxChallengeLength + MaxAddedLength);
    // The line ends with the response: 32 lower-case hex digits in quotes.
    const QString response = line.right(Md5HexLength + 2);
    FUZZ_REQUIRE(line.chopped(response.size()).endsWith(QStringLiteral(",response=")));
    FUZZ_REQUIRE(response.front() == u'"' && response.back() == u'"');
    for (const QChar c : response.mid(1, Md5HexLength))
        FUZZ_REQUIRE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    return 0;
}

// The camera URL taken apart: SplitUrl, PortNumber and RequestTarget over any text.
#include "fuzz/FuzzCheck.h"
#include "platform/core/Exception.h"
#include "platform/core/UriSplitter.h"

namespace {

constexpr int DefaultHttpPort = 80;
constexpr int HighestPort = 65535;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString url = QString::fromUtf8(FuzzBytes(data, size));
    const SplitUri uri = SplitUrl(url);

    FUZZ_REQUIRE(uri.Path.startsWith(u'/') && uri.Path.endsWith(u'/'));
    FUZZ_REQUIRE(!uri.Document.contains(u'/'));
    FUZZ_REQUIRE(!uri.Query.contains(u'#'));
    FUZZ_REQUIRE(!uri.Host.contains(u'/') && !uri.Host.contains(u'@'));
    // Backslashes may stand for slashes.
    if (!QString(url).replace(u'\\', u'/').contains(QStringLiteral("://")))
        FUZZ_REQUIRE(uri.Protocol.isEmpty() && uri.Host.isEmpty() && uri.Port.isEmpty());

    try {
        const int port = PortNumber(uri.Port);
        FUZZ_REQUIRE(port >= 0 && port <= HighestPort);
        FUZZ_REQUIRE(!uri.Port.isEmpty() || port == DefaultHttpPort);
    } catch (const EConvertError&) {
        FUZZ_REQUIRE(!uri.Port.isEmpty());
    }

    const QString target = RequestTarget(uri);
    FUZZ_REQUIRE(target.startsWith(u'/'));
    FUZZ_REQUIRE(target.size() <= url.size() + 1);
    // A target without a scheme mark, fragment mark or backslash splits into itself again.
    if (!target.contains(QStringLiteral("://")) && !target.contains(u'#') && !target.contains(u'\\'))
        FUZZ_REQUIRE(RequestTarget(SplitUrl(target)) == target);
    return 0;
}

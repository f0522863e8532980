// The settings file's INI reader and writer: any bytes that read must write bytes that read
// again and write the same bytes.
#include "fuzz/FuzzCheck.h"
#include "platform/core/Exception.h"
#include "platform/core/IniFile.h"

namespace {

const QByteArray ByteOrderMark("\xEF\xBB\xBF");
const QString Section = QStringLiteral("setup");
const QString Keys[] = {QStringLiteral("ip"), QStringLiteral("reverseV"), QStringLiteral("reverseH"),
                        QStringLiteral("camera")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    IniFile first;
    try {
        first.SetBytes(FuzzBytes(data, size));
    } catch (const EEncodingError&) {
        return 0;
    }
    const QByteArray written = first.Bytes();
    FUZZ_REQUIRE(written.startsWith(ByteOrderMark));
    FUZZ_REQUIRE(written.size() == ByteOrderMark.size() || written.endsWith("\r\n\r\n"));

    IniFile second;
    try {
        second.SetBytes(written);
    } catch (const EEncodingError&) {
        FuzzFailure("the written bytes read again", __FILE__, __LINE__);
    }
    FUZZ_REQUIRE(second.Bytes() == written);
    // The settings read the same from the written bytes.
    FUZZ_REQUIRE(second.SectionExists(Section) == first.SectionExists(Section));
    for (const QString& key : Keys) {
        FUZZ_REQUIRE(second.ReadString(Section, key, QStringLiteral("-")) == first.ReadString(Section, key, QStringLiteral("-")));
        FUZZ_REQUIRE(second.ReadBool(Section, key, true) == first.ReadBool(Section, key, true));
    }
    return 0;
}

#include "platform/core/SystemError.h"

#ifdef _WIN32
#include <windows.h>
#include <iterator>
#else
#include <cstring>
#endif

namespace {

#ifndef _WIN32
// strerror_r comes in two flavours: POSIX returns int and fills the buffer, GNU returns the text.
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer)
{
    return result == 0 ? buffer : "";
}

[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*)
{
    return text;
}
#endif

} // namespace

QString SystemErrorText(int code)
{
#ifdef _WIN32
    wchar_t buffer[512];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          DWORD(code), 0, buffer, DWORD(std::size(buffer)), nullptr);
    QString text = QString::fromWCharArray(buffer, int(length));
#else
    char buffer[256] = {};
    QString text = QString::fromLocal8Bit(ErrorTextOf(::strerror_r(code, buffer, sizeof buffer), buffer));
#endif
    // Windows ends its texts with ". " and a line break.
    while (!text.isEmpty() && (text.back().unicode() <= u' ' || text.back() == u'.'))
        text.chop(1);
    return text;
}

#include "platform/core/SystemError.h"

#include <cstring>

namespace {

// strerror_r comes in two flavours: POSIX returns int and fills the buffer, GNU returns the text.
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer)
{
    return result == 0 ? buffer : "";
}

[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*)
{
    return text;
}

} // namespace

QString SystemErrorText(int code)
{
    char buffer[256] = {};
    QString text = QString::fromLocal8Bit(ErrorTextOf(::strerror_r(code, buffer, sizeof buffer), buffer));
    while (!text.isEmpty() && (text.back().unicode() <= u' ' || text.back() == u'.'))
        text.chop(1);
    return text;
}

/*
 * Turns a Windows error code into the system's message text, without its trailing punctuation and
 * blanks.
 */
#include "platform/core/SystemError.h"

#include "platform/core/Windows_p.h"

#include <iterator>

QString SystemErrorText(int code)
{
    wchar_t buffer[512];
    // No arguments are passed, so inserts such as %1 stay in the text; a failed look-up returns 0,
    // which yields an empty string.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          DWORD(code), 0, buffer, DWORD(std::size(buffer)), nullptr);
    QString text = QString::fromWCharArray(buffer, int(length));
    // Windows ends its texts with ". " and a line break.
    while (!text.isEmpty() && (text.back().unicode() <= u' ' || text.back() == u'.'))
        text.chop(1);
    return text;
}

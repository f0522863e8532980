// No window system's word beyond Qt's activation change (Windows, Wayland, offscreen, or an X11
// build without libxcb's headers).
#include "platform/widgets/NativeFocus.h"

namespace NativeFocus {

bool Available()
{
    return false;
}

std::optional<bool> FocusEvent(const QByteArray&, const void*, quintptr)
{
    return std::nullopt;
}

std::optional<bool> HoldsFocus(quintptr)
{
    return std::nullopt;
}

} // namespace NativeFocus

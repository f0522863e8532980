#pragma once
// The window system's own word on the keyboard focus, where Qt passes it on late: X11's focus
// events and its answer to who holds the focus now (NativeFocus_xcb.cpp, through libxcb, the
// library Qt's X11 platform speaks through). Elsewhere (NativeFocus_other.cpp) there is nothing
// beyond Qt's activation change.
#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace NativeFocus {

// Whether the application runs on a window system whose word this has.
bool Available();

// A native event as Qt hands it to event filters: true when it says the focus came to the window
// (its system id), false when it left it, nothing when it says neither.
std::optional<bool> FocusEvent(const QByteArray& eventType, const void* message, quintptr window);

// Whether the window holds the focus now, asked of the window system (a round trip, so a switch
// it made before counts though its event is not read yet); nothing when it cannot be asked.
std::optional<bool> HoldsFocus(quintptr window);

} // namespace NativeFocus

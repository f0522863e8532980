// X11, through libxcb on Qt's own connection to the server.
#include "platform/widgets/NativeFocus.h"

#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {
xcb_connection_t* Connection()
{
    if (const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        return x11->connection();
    return nullptr;
}
} // namespace

namespace NativeFocus {

bool Available()
{
    return Connection() != nullptr;
}

std::optional<bool> FocusEvent(const QByteArray& eventType, const void* message, quintptr window)
{
    if (eventType != "xcb_generic_event_t" || !window)
        return std::nullopt;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const int type = event->response_type & ~0x80; // the top bit marks events another client sent
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT)
        return std::nullopt;
    // A focus-in and a focus-out have the same layout.
    const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
    if (focus->event != xcb_window_t(window))
        return std::nullopt;
    // Told only because the pointer is over the window while the focus is elsewhere, or the focus
    // moved between the window and a child of its own: no change of who has it.
    if (focus->detail == XCB_NOTIFY_DETAIL_POINTER || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR)
        return std::nullopt;
    // A window manager's grab (a window switcher held open) is a loss too: the hand is on the
    // switcher, not on the car.
    return type == XCB_FOCUS_IN;
}

std::optional<bool> HoldsFocus(quintptr window)
{
    xcb_connection_t* connection = Connection();
    if (!connection || !window)
        return std::nullopt;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!reply)
        return std::nullopt;
    const bool holds = reply->focus == xcb_window_t(window);
    std::free(reply);
    return holds;
}

} // namespace NativeFocus

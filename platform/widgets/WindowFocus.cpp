#include "platform/widgets/WindowFocus.h"

#include "platform/core/ErrorReport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

#ifdef DROVIK_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {
#ifdef DROVIK_HAVE_XCB
xcb_connection_t* XConnection()
{
    if (const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        return x11->connection();
    return nullptr;
}
#endif
} // namespace

WindowFocus::WindowFocus(QWidget* window) : QObject(window), FWindow(window)
{
    FFocused = window->isActiveWindow();
    window->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowFocus::~WindowFocus()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool WindowFocus::Native() const
{
#ifdef DROVIK_HAVE_XCB
    return XConnection() != nullptr;
#else
    return false;
#endif
}

void WindowFocus::Tell(bool focused)
{
    if (focused == FFocused)
        return;
    FFocused = focused;
    if (OnChange)
        RunGuarded([&] { OnChange(focused); });
}

bool WindowFocus::FocusedNow()
{
#ifdef DROVIK_HAVE_XCB
    xcb_connection_t* connection = XConnection();
    if (!connection || !FWindow->internalWinId())
        return FFocused;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!reply)
        return FFocused;
    const bool focused = reply->focus == xcb_window_t(FWindow->internalWinId());
    std::free(reply);
    // Only the loss is taken from here: a gain waits for the server's focus-in, which follows,
    // and whose window Qt has made active by then.
    if (!focused)
        Tell(false);
    return FFocused;
#else
    return FFocused;
#endif
}

bool WindowFocus::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
#ifdef DROVIK_HAVE_XCB
    if (eventType != "xcb_generic_event_t" || !FWindow->internalWinId())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const int type = event->response_type & ~0x80; // the top bit marks events another client sent
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT)
        return false;
    // A focus-in and a focus-out have the same layout.
    const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
    if (focus->event != xcb_window_t(FWindow->internalWinId()))
        return false;
    // Told only because the pointer is over the window while the focus is elsewhere, or the
    // focus moved between the window and a child of its own: no change of who has it.
    if (focus->detail == XCB_NOTIFY_DETAIL_POINTER || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR)
        return false;
    // A window manager's grab (a window switcher held open) counts as a loss too: the hand is
    // on the switcher, not on the car.
    Tell(type == XCB_FOCUS_IN);
#else
    (void)eventType;
    (void)message;
#endif
    return false; // Qt goes on with it
}

bool WindowFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != FWindow)
        return false;
    if (event->type() == QEvent::ActivationChange) {
        // On X11 the server's word comes first; Qt's later loss is the same loss (or one the
        // server's events did not show), its gain never comes before the server's.
        if (!FWindow->isActiveWindow())
            Tell(false);
        else if (!Native())
            Tell(true);
    } else if (event->type() == QEvent::Hide)
        Tell(false); // a window closed or hidden holds no focus, whatever its last event said
    return false;
}

#include "platform/widgets/WindowFocus.h"

#include "platform/core/ErrorReport.h"
#include "platform/widgets/NativeFocus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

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
    // Only a loss is taken from here: a gain waits for the system's focus-in, which follows.
    if (NativeFocus::HoldsFocus(FWindow->internalWinId()) == false)
        Tell(false);
    return FFocused;
}

bool WindowFocus::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (const auto focused = NativeFocus::FocusEvent(eventType, message, FWindow->internalWinId()))
        Tell(*focused);
    return false; // Qt goes on with it
}

bool WindowFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != FWindow)
        return false;
    if (event->type() == QEvent::ActivationChange) {
        // Where the window system has its own word, it comes first; Qt's later loss is the same
        // loss (or one its events did not show), its gain never comes before the system's.
        if (!FWindow->isActiveWindow())
            Tell(false);
        else if (!NativeFocus::Available())
            Tell(true);
    } else if (event->type() == QEvent::Hide)
        Tell(false); // a window closed or hidden holds no focus, whatever its last event said
    return false;
}

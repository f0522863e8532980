#pragma once
// Whether a top-level window holds the keyboard focus, told the moment the window system says so.
//
// Qt's X11 platform tells a window that it is no longer active about 100 ms after the X server
// moved the focus elsewhere (it waits for a focus-in that might follow); what must stop the
// moment another program comes to the front listens to the server's own focus-out instead, and
// can ask the server who holds the focus (FocusedNow; see NativeFocus.h). On the other platforms
// (Wayland, Windows, offscreen) Qt's activation change is the platform's word and is used as it
// comes.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>

class QWidget;

class WindowFocus : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit WindowFocus(QWidget* window);
    ~WindowFocus() override;
    WindowFocus(const WindowFocus&) = delete;
    WindowFocus& operator=(const WindowFocus&) = delete;

    // As last told.
    bool Focused() const { return FFocused; }
    // Asked now where the window system can be asked (X11: one round trip to the server), so a
    // switch it has made counts before its event has been read; elsewhere Focused(). A switch
    // found this way is told (OnChange) before this returns.
    bool FocusedNow();

    // The window gained or lost the focus.
    std::function<void(bool focused)> OnChange;

    // The window system's focus events for the window (NativeFocus::FocusEvent).
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Tell(bool focused);

    QWidget* FWindow;
    bool FFocused = false;
};

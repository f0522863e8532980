#pragma once
// Maximising and restoring a window in a test, whatever the platform.
#include "tests/shared/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <chrono>

// Maximises the window (or restores it to `restored`) and waits until its size has changed.
// sway, where the window's tests run under Wayland, has no maximised state: it tiles, and leaves
// a floating window's size to the window. There a resize to the screen's available size, and
// back, stands in for it; it reaches the window as the same resize. Returns whether the size
// came.
inline bool SetMaximised(QWidget& window, bool maximised, QSize restored)
{
    const auto arrived = [&] { return (window.size() != restored) == maximised; };
    window.setWindowState(maximised ? Qt::WindowMaximized : Qt::WindowNoState);
    const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland");
    if (WaitUntil(arrived, wayland ? std::chrono::seconds(1) : std::chrono::seconds(5)) || !wayland)
        return arrived();
    window.resize(maximised ? window.screen()->availableSize() : restored);
    return WaitUntil(arrived);
}

#pragma once
// A click delivered through the window as the operator's would be, for the settings and setup-panel
// tests (with the file fixtures they use beside it).
#include "tests/shared/Files.h"

#include <QPoint>
#include <QString>
#include <QTest>
#include <QWidget>

// A left click at the control's centre, delivered to the window so that Qt (and the window's
// pointer routing) picks the receiver. The window must be shown.
inline void ClickThroughWindow(QWidget* window, QWidget* control)
{
    const QPoint at = control->mapTo(window, control->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

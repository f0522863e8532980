#pragma once
// The window's error report: a modal message box with the report's text and one OK button.
#include <QString>

class QWidget;

// Shows the box for an already finished report text (see ErrorBoxText). While a box is open,
// a further report is dropped rather than stacked on top of it: the box's own event loop runs
// timers and input handlers, and a link that keeps failing would otherwise open box after box
// inside each other's opening.
void ShowErrorBox(const QString& text);

// Makes the box the process's error reporter (see platform/core/ErrorReport.h); the box's
// caption is the program's name.
void InstallErrorBox(const QString& caption);

// The window the box belongs to from now on: its parent, so that it opens over that window and
// stays with it. On Wayland the parent is the compositor's only hint where a dialog goes (there
// a client cannot tell which window is active, so QApplication::activeWindow() may be empty or
// another window). Without one (before the main window exists, or after it has gone) the box has
// no parent.
void SetErrorBoxOwner(QWidget* window);

#pragma once
// The window's error report: a modal message box with the report's text and one OK button.
#include <QString>

// Shows the box for an already finished report text (see ErrorBoxText). While a box is open,
// a further report is dropped rather than stacked on top of it: the box's own event loop runs
// timers and input handlers, and a link that keeps failing would otherwise open box after box
// inside each other's opening.
void ShowErrorBox(const QString& text);

// Makes the box the process's error reporter (see platform/core/ErrorReport.h); the box's
// caption is the program's name.
void InstallErrorBox(const QString& caption);

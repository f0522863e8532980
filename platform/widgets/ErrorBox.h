#pragma once
// The window's error report: a modal message box with the report's text and one OK button.
#include <QString>

// Shows the box for an already finished report text (see ErrorBoxText).
void ShowErrorBox(const QString& text);

// Makes the box the process's error reporter (see platform/core/ErrorReport.h).
void InstallErrorBox();

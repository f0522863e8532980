// The action buttons and the colour selector.
#include "shell/Unit1.h"

void TfrmMain::btnClick(QObject*) {}
void TfrmMain::FrameSetupColorPicker1Tap(QObject*, QPointF) {}
void TfrmMain::FrameSetupColorPicker1MouseMove(QObject*, TShiftState, float, float) {}
void TfrmMain::FrameSetupColorPicker1MouseDown(QObject*, TMouseButton, TShiftState, float, float) {}

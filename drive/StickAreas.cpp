// The steering and throttle sticks.
#include "shell/Unit1.h"

// The empty bodies make these handlers do nothing: a press, move or release changes no stick state
// and sends no record, and the parameters stay unnamed because nothing reads them.
void TfrmMain::LayoutHMouseDown(QObject*, TMouseButton, TShiftState, float, float) {}
void TfrmMain::LayoutHMouseMove(QObject*, TShiftState, float, float) {}
void TfrmMain::LayoutHMouseUp(QObject*, TMouseButton, TShiftState, float, float) {}
void TfrmMain::LayoutVMouseDown(QObject*, TMouseButton, TShiftState, float, float) {}
void TfrmMain::LayoutVMouseMove(QObject*, TShiftState, float, float) {}
void TfrmMain::LayoutVMouseUp(QObject*, TMouseButton, TShiftState, float, float) {}
void TfrmMain::FormMouseMove(QObject*, TShiftState, float, float) {}
void TfrmMain::FormResize(QObject*) {}

// Touch routing and the steering mode.
#include "shell/Unit1.h"

void TfrmMain::FormTouch(QObject*, const TTouches&, TTouchAction) {}
void TfrmMain::btnModeClick(QObject*) {}

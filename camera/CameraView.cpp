// The camera view: the CAMERA switch, the frames it shows, and its end with the window.
#include "shell/Unit1.h"

void TfrmMain::chkCameraChange(QObject*) {}
void TfrmMain::HandleFrame(QObject*, pMStream) {}
void TfrmMain::FormDestroy(QObject*) {}

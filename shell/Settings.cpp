// Loading and saving the operator's settings ("Harvex.ini" in the documents folder).
#include "shell/Unit1.h"
#include "shell/Unit2.h"

void TfrmMain::FormCreate(QObject*)
{
    FrameSetup->setVisible(true);
}

void TfrmMain::SaveParam() {}

// The action buttons A, B, C (sent at once) and the colour selector (paced like a stick).
#include "drive/DriveControl.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/HueStrip.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"

#include <QLabel>
#include <QThread>

void TfrmMain::btnClick(QObject* Sender)
{
    // Hold back a pending paced send; PendingPack keeps it and the re-arm below sends it after
    // the button record. A failed send leaves the timer idle until the next paced input: while
    // the button's record waits for a connect, the re-arm waits for its outcome.
    Drive.DisarmPacing();
    QThread::msleep(ButtonPause.count());
    Drive.SetButton(Tag(Sender));
    Send(CurrentPack, int(PackRecSize), SendIntent::Deliberate);
    Outage.WhenConnected([this] { Drive.ArmPacing(); });
}

void TfrmMain::FrameSetupColorPicker1Tap(QObject*, QPointF)
{
    if (FrameSetup->isHidden())
        return;
    Drive.SetColour(FrameSetup->ColorPicker1->Color());
    FrameSetup->lRGB->setText(ColourReadOut(CurrentPack));
    Drive.ArmPacing();
}

void TfrmMain::FrameSetupColorPicker1MouseMove(QObject*, TShiftState, float, float)
{
    FrameSetupColorPicker1Tap(nullptr, QPointF(0, 0));
}

// Bound to the selector's pointer-up event: the release picks the colour (a touch's tap comes
// after its release). A move over the strip only follows the pointer, and asks nothing of a link
// that is down.
void TfrmMain::FrameSetupColorPicker1MouseDown(QObject*, TMouseButton, TShiftState, float, float)
{
    FrameSetupColorPicker1Tap(nullptr, QPointF(0, 0));
    if (!FrameSetup->isHidden())
        Drive.MakeNextPacedDeliberate();
}

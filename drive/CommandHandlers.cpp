// The action buttons A, B, C (sent at once) and the colour selector (paced like a stick).
#include "platform/widgets/Control.h"
#include "platform/widgets/HueStrip.h"
#include "platform/core/Timer.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"

#include <QLabel>
#include <QThread>

namespace {
// The pause before a button record leaves; a pending paced send waits it out.
constexpr unsigned long ButtonPauseMs = 20;
} // namespace

void TfrmMain::btnClick(QObject* Sender)
{
    // Hold back a pending paced send; PendingPack keeps it and the re-arm below sends it after
    // the button record.
    TimerMove->SetEnabled(false);
    QThread::msleep(ButtonPauseMs);
    CurrentPack.mode = ModeButton;
    CurrentPack.data = static_cast<std::int32_t>(Tag(Sender)); // the low 32 bits
    Send(CurrentPack, int(PackRecSize));
    TimerMove->SetEnabled(true);
}

void TfrmMain::FrameSetupColorPicker1Tap(QObject*, QPointF)
{
    if (FrameSetup->isHidden())
        return;
    const quint32 c = FrameSetup->ColorPicker1->Color();
    CurrentPack.mode = ModeColour;
    CurrentPack.r = std::int32_t((c >> 16) & 0xFF);
    CurrentPack.g = std::int32_t((c >> 8) & 0xFF);
    CurrentPack.b = std::int32_t(c & 0xFF);
    CommitPack();
    FrameSetup->lRGB->setText(QString::asprintf("RGB: %3d %3d %3d", CurrentPack.r, CurrentPack.g, CurrentPack.b));
    TimerMove->SetEnabled(true);
}

void TfrmMain::FrameSetupColorPicker1MouseMove(QObject*, TShiftState, float, float)
{
    FrameSetupColorPicker1Tap(nullptr, QPointF(0, 0));
}

// Bound to the selector's pointer-up event.
void TfrmMain::FrameSetupColorPicker1MouseDown(QObject*, TMouseButton, TShiftState, float, float)
{
    FrameSetupColorPicker1Tap(nullptr, QPointF(0, 0));
}

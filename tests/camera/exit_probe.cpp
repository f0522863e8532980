// The real program with a little help: its window asks the camera on the port given as the
// second argument; once the window is up it puts 127.0.0.1 into the address field, switches the
// camera on and closes the window at a moment chosen by the first argument:
//   streaming  as soon as a frame is shown;
//   handover   after the second frame, with the UI thread held busy until the worker has
//              prepared the next frame and handed it over; the event loop then ends at once,
//              before it could run that hand-over, so the worker is waiting in it;
//   silent     against a camera that never answers, when a line arrives on standard input (the
//              test sends it once the camera has read the request, so the worker is waiting).
// Prints why it closes ("closing: <reason>"; in handover mode it says whether the worker was
// waiting in a hand-over), how long the program took to end after that ("ended <N> ms after
// closing") and, in handover mode, whether that hand-over was left unrun at the end ("hand-over
// left unrun at the end: yes").
#include "camera/CameraPicture.h"
#include "camera/MJPEGDecoderUnit.h"
#include "shell/App.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "platform/widgets/Shapes.h"
#include "tests/shared/TestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QString Mode;
Clock::time_point ClosedAt;
constexpr auto GiveUpAfter = std::chrono::seconds(8);
// Handover mode: how long the UI thread waits for the worker's next hand-over.
constexpr auto HoldAtMost = std::chrono::seconds(5);
int FramesShown = 0;
// The view's pictures, kept past the window's end to see whether the last hand-over ever ran.
std::shared_ptr<CameraPicture> Pictures;

void CloseWindow(const char* why)
{
    std::printf("closing: %s\n", why);
    std::fflush(stdout);
    ClosedAt = Clock::now();
    frmMain->close();
}

// Silent mode: the window closes when the test says so on standard input.
void CloseOnInput()
{
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, frmMain);
    QObject::connect(input, &QSocketNotifier::activated, input, [input] {
        input->setEnabled(false);
        CloseWindow("silent camera");
    });
}

void Drive()
{
    static const Clock::time_point started = Clock::now();
    if (!frmMain) {
        QCoreApplication::exit(2);
        return;
    }
    if (ClosedAt != Clock::time_point())
        return;
    const bool shown = !frmMain->ImageCam->Bitmap().isNull();
    const auto waited = Clock::now() - started;
    if (Mode == QStringLiteral("streaming") && shown)
        return CloseWindow("frame shown");
    // The second frame: the worker's hand-over of its connected state, after the first, is over.
    // A frame prepared already may have been handed over before this turn of the event loop
    // began, and would still run in it: wait for the next.
    if (Mode == QStringLiteral("handover") && Pictures && FramesShown >= 2 && !Pictures->Prepared()) {
        // The worker reads, prepares and hands over the next frame while the UI thread holds.
        const auto holdEnd = Clock::now() + HoldAtMost;
        while (!Pictures->Prepared() && Clock::now() < holdEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CloseWindow(Pictures->Prepared() ? "frame shown, worker waiting in a hand-over"
                                         : "frame shown, worker not in a hand-over");
        // The loop ends now, as after a close it ends at its next turn, but before that turn
        // could run the hand-over posted meanwhile.
        QCoreApplication::exit(0);
        return;
    }
    if (waited > GiveUpAfter)
        return CloseWindow("gave up waiting for a frame");
    QTimer::singleShot(10, &Drive);
}

void AtStart()
{
    static TempHome home; // never the real settings file, whatever HOME the caller gave
    QTimer::singleShot(0, [] {
        frmMain->FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
        frmMain->chkCamera->setChecked(true);
        Pictures = frmMain->CamPicture;
        if (frmMain->CameraDecoder)
            frmMain->CameraDecoder->OnFrame = [view = frmMain->CameraDecoder->OnFrame](QObject* Sender, pMStream Frame) {
                view(Sender, Frame);
                if (!Frame->isEmpty())
                    ++FramesShown;
            };
        if (Mode == QStringLiteral("silent"))
            CloseOnInput();
        Drive();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(AtStart)

int main(int argc, char* argv[])
{
    Mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("streaming");
    WindowPorts ports;
    ports.Camera = argc > 2 ? std::uint16_t(QByteArray(argv[2]).toUShort()) : 0;
    const int result = RunApplication(argc, argv, ports);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ClosedAt).count();
    std::printf("ended %lld ms after closing\n", static_cast<long long>(ms));
    if (Mode == QStringLiteral("handover"))
        std::printf("hand-over left unrun at the end: %s\n", Pictures && Pictures->Prepared() ? "yes" : "no");
    Pictures.reset();
    return result;
}

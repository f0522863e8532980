// The real program with a little help: its window asks the camera on the port given as the
// second argument; once the window is up it puts 127.0.0.1 into the address field, switches the
// camera on and closes the window at a moment chosen by the first argument:
//   streaming  as soon as a frame is shown;
//   handover   after a frame, with the UI thread held busy first, so that the worker is waiting
//              in a hand-over when the event loop ends;
//   silent     against a camera that never answers, when a line arrives on standard input (the
//              test sends it once the camera has read the request, so the worker is waiting).
// Prints why it closes ("closing: <reason>") and how long the program took to end after that
// ("ended <N> ms after closing").
#include "shell/App.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"
#include "platform/widgets/Shapes.h"
#include "tests/support/TestSupport.h"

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
    if (Mode == QStringLiteral("handover") && shown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the worker now waits on us
        return CloseWindow("frame shown, worker waiting in a hand-over");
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
    return result;
}

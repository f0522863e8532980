#include "platform/pad/GamePad.h"

#include "platform/core/ErrorReport.h"

// The program has its own main: SDL must not replace it (on Windows SDL.h would).
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::optional<PadButton> FaceButton(Uint8 button)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        return PadButton::South;
    case SDL_CONTROLLER_BUTTON_B:
        return PadButton::East;
    case SDL_CONTROLLER_BUTTON_X:
        return PadButton::West;
    case SDL_CONTROLLER_BUTTON_Y:
        return PadButton::North;
    default:
        return std::nullopt;
    }
}

} // namespace

GamePad::GamePad(QObject* owner) : QObject(owner)
{
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FPauseTimer.setSingleShot(true);
    FPauseTimer.setTimerType(Qt::PreciseTimer);
    connect(&FPauseTimer, &QTimer::timeout, this, [this] { CatchUp(false); });
    // The first look waits: SDL's start takes some tens of milliseconds.
    FTimer.start(PadLookInterval);
}

GamePad::~GamePad()
{
    Close();
    if (FState == State::Running)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool GamePad::Listening() const
{
    return FWake && FWake->Listening();
}

bool GamePad::Start()
{
    SDL_SetMainReady();
    // The program ends on SIGINT and SIGTERM by itself; SDL would turn them into quit events
    // that nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL has no window of its own here to tell it about focus: the window decides (SetActive),
    // so SDL must report the pad whatever it thinks of the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Buttons by place, also on pads that print A and B the other way round.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void GamePad::OpenFirst()
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count && !FController; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        if (SDL_GameController* controller = SDL_GameControllerOpen(i)) {
            FController = controller;
            FInstance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
            FInUse = false;
            FLastUse = Clock::now();
            FLastAxes = {};
            FPause = PadWakePause;
            if (OpenWake) {
                const std::intptr_t descriptor = OpenWake(SDL_GameControllerPath(controller));
                if (descriptor >= 0) {
                    FWake = std::make_unique<NativeDevice>(descriptor);
                    FWake->Watch([this] {
                        if (FWake)
                            RunGuarded([this] { Read(FWake->Drain()); });
                    });
                }
            }
        }
    }
}

void GamePad::DropWake()
{
    FPauseTimer.stop();
    if (!FWake)
        return;
    FWake->Listen(false);
    // Possibly from within the wake's own notification: it goes when that is over.
    FDropped = std::move(FWake);
    QMetaObject::invokeMethod(this, [this] { FDropped.reset(); }, Qt::QueuedConnection);
}

void GamePad::Close()
{
    DropWake();
    if (!FController)
        return;
    SDL_GameControllerClose(FController);
    FController = nullptr;
    FInstance = -1;
    FInUse = false;
}

void GamePad::SetActive(bool active)
{
    if (active == FActive)
        return;
    if (active && FState == State::Running) {
        // Presses made while inactive wait in SDL's queue: let them go unreported.
        Poll();
        FLastUse = Clock::now();
    }
    FActive = active;
    if (active && FState == State::Running) {
        FPauseTimer.stop();
        FTimer.start(0); // the sticks as they stand now
    } else if (FState == State::Running && !FReading)
        Schedule(false, false);
}

void GamePad::SetInUse(bool inUse)
{
    FInUse = inUse;
    if (inUse)
        FLastUse = Clock::now();
}

void GamePad::Poll()
{
    Read(FWake ? FWake->Drain() : NativeDevice::Drained::Nothing);
}

void GamePad::PacingTick()
{
    // A pad that is heard anyway has nothing waiting; a polled one waits for its poll.
    if (FWake && FPauseTimer.isActive())
        CatchUp(true);
}

void GamePad::CatchUp(bool listenAfter)
{
    if (FReading || !FWake)
        return;
    FPauseTimer.stop();
    const NativeDevice::Drained drained = FWake->Drain();
    if (drained == NativeDevice::Drained::Nothing && FActive) {
        FPause = PadWakePause;
        FWake->Listen(true);
        return;
    }
    Read(drained, listenAfter);
}

void GamePad::Read(NativeDevice::Drained drained, bool listenAfter)
{
    if (FReading)
        return;
    if (FState == State::NotStarted)
        FState = Start() ? State::Running : State::Failed;
    if (FState == State::Failed)
        return; // no pad for this window, and no more looking
    FReading = true;
    FTimer.stop();
    FPauseTimer.stop();
    if (drained == NativeDevice::Drained::Closed)
        DropWake(); // polled from now on, or gone: the pump below tells
    else if (FWake)
        FWake->Listen(false);

    // One pump, then the queue: SDL_PollEvent would pump again for every event. Presses come
    // from the queue, so a tap that began and ended since the last read is there too.
    SDL_PumpEvents();
    bool removed = false;
    bool news = drained == NativeDevice::Drained::Input;
    std::vector<PadButton> presses;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        if (event.type == SDL_CONTROLLERDEVICEREMOVED && FController && event.cdevice.which == FInstance)
            removed = true;
        else if (event.type == SDL_CONTROLLERBUTTONDOWN && FController && event.cbutton.which == FInstance
                 && FActive)
            if (const auto button = FaceButton(event.cbutton.button))
                presses.push_back(*button);
        // A pad that came is found by the look below, whoever took its event.
    }

    if (FController && (removed || !SDL_GameControllerGetAttached(FController))) {
        Close();
        if (OnRemoved)
            RunGuarded([this] { OnRemoved(); });
    }
    if (!FController)
        OpenFirst();

    if (FController && FActive) {
        if (!presses.empty())
            FLastUse = Clock::now();
        const PadAxes axes{SDL_GameControllerGetAxis(FController, SDL_CONTROLLER_AXIS_LEFTX),
                           SDL_GameControllerGetAxis(FController, SDL_CONTROLLER_AXIS_LEFTY),
                           SDL_GameControllerGetAxis(FController, SDL_CONTROLLER_AXIS_RIGHTX),
                           SDL_GameControllerGetAxis(FController, SDL_CONTROLLER_AXIS_RIGHTY)};
        // News for the wake's pause: a device that wakes the loop without any is heard less.
        news = !presses.empty() || axes != FLastAxes;
        FLastAxes = axes;
        if (OnMove)
            RunGuarded([&] { OnMove(axes); });
        // A report may have made the window let go of the focus: what is left is not told.
        for (const PadButton button : presses)
            if (OnButtonDown && FController && FActive)
                RunGuarded([&] { OnButtonDown(button); });
    }
    FReading = false;
    Schedule(news, listenAfter);
}

std::chrono::milliseconds GamePad::PollInterval() const
{
    if (!FController || !FActive)
        return PadLookInterval;
    if (FInUse || Clock::now() - FLastUse < PadRestDelay)
        return PadFastInterval;
    return PadRestInterval;
}

void GamePad::Schedule(bool news, bool listenAfter)
{
    if (FState != State::Running)
        return;
    if (FWake && FActive && FController) {
        // The wake tells of everything, the pad's removal too: no timer but the pause.
        FTimer.stop();
        if (listenAfter) {
            FPause = PadWakePause;
            FWake->Listen(true);
            return;
        }
        FPause = news ? PadWakePause : std::min(FPause * 2, PadRestInterval);
        FWake->Listen(false);
        FPauseTimer.start(FPause);
        return;
    }
    // Inactive, or polled: the timer reads, and the wake (if any) is heard only when active.
    FPauseTimer.stop();
    if (FWake)
        FWake->Listen(false);
    FTimer.start(PollInterval());
}

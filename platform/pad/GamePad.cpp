#include "platform/pad/GamePad.h"

#include "platform/core/ErrorReport.h"

// The program has its own main: SDL must not replace it (on Windows SDL.h would).
#define SDL_MAIN_HANDLED
#include <SDL.h>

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
    // The first look waits: SDL's start takes some tens of milliseconds.
    FTimer.start(PadLookInterval);
}

GamePad::~GamePad()
{
    Close();
    if (FState == State::Running)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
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
        }
    }
}

void GamePad::Close()
{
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
    if (active && FState == State::Running)
        FTimer.start(0); // the sticks as they stand now
    else if (FState == State::Running)
        Schedule();
}

void GamePad::SetInUse(bool inUse)
{
    FInUse = inUse;
    if (inUse)
        FLastUse = Clock::now();
}

void GamePad::Poll()
{
    if (FState == State::NotStarted)
        FState = Start() ? State::Running : State::Failed;
    if (FState == State::Failed)
        return; // no pad for this window, and no more polling

    // One pump, then the queue: SDL_PollEvent would pump again for every event.
    SDL_PumpEvents();
    bool removed = false;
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
        if (OnMove)
            RunGuarded([&] { OnMove(axes); });
        for (const PadButton button : presses)
            if (OnButtonDown && FController)
                RunGuarded([&] { OnButtonDown(button); });
    }
    Schedule();
}

std::chrono::milliseconds GamePad::NextInterval() const
{
    if (!FController || !FActive)
        return PadLookInterval;
    if (FInUse || Clock::now() - FLastUse < PadRestDelay)
        return PadFastInterval;
    return PadRestInterval;
}

void GamePad::Schedule()
{
    if (FState == State::Running)
        FTimer.start(NextInterval());
}

/*
 * Drives one SDL virtual controller and pairs its changes with bytes in a pipe. The constructor
 * narrows SDL to this pad's ids before starting the subsystem, and Attach creates and opens the
 * pad. The axis and button setters leave SDL alone while FJoystick is null but still wake the
 * pipe's reader. The destructor unplugs the pad while the subsystem still runs, then shuts that
 * down.
 */
#include "tests/shared/VirtualPad.h"

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {
// pid.codes' test vendor and product.
constexpr Uint16 Vendor = 0x1209;
constexpr Uint16 Product = 0x0001;
} // namespace

VirtualPad::VirtualPad()
{
    SDL_SetMainReady();
    // Otherwise SDL would catch SIGINT and SIGTERM and turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The same ids as Vendor and Product: if they differed, SDL would ignore the test's own pad.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT, "0x1209/0x0001");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        throw std::runtime_error(std::string("SDL's game controller subsystem: ") + SDL_GetError());
    int ends[2];
    // Without a pipe both ends stay -1 and the pad still works, but wakes nobody.
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        FWakeRead = ends[0];
        FWakeWrite = ends[1];
    }
}

VirtualPad::~VirtualPad()
{
    Detach();
    CloseWake();
    if (FWakeRead >= 0)
        ::close(FWakeRead);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    SDL_ResetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT);
}

bool VirtualPad::Attach()
{
    if (FJoystick)
        return true;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = Vendor;
    desc.product_id = Product;
    desc.name = "Drovik test pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
        return false;
    FJoystick = SDL_JoystickOpen(index);
    // A pad that cannot be opened is unplugged again, so a failed Attach leaves no device behind.
    if (!FJoystick)
        SDL_JoystickDetachVirtual(index);
    return FJoystick != nullptr;
}

void VirtualPad::Detach()
{
    if (!FJoystick)
        return;
    // Device indexes shift as pads come and go, so the current one is looked up by the instance
    // id, which stays.
    const SDL_JoystickID instance = SDL_JoystickInstanceID(FJoystick);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    SDL_JoystickClose(FJoystick);
    FJoystick = nullptr;
}

void VirtualPad::SetAxis(SDL_GameControllerAxis axis, int value)
{
    if (FJoystick)
        SDL_JoystickSetVirtualAxis(FJoystick, axis, Sint16(value));
    Wake();
}

void VirtualPad::SetButton(SDL_GameControllerButton button, bool down)
{
    if (FJoystick)
        SDL_JoystickSetVirtualButton(FJoystick, button, down ? 1 : 0);
    Wake();
}

void VirtualPad::Tap(SDL_GameControllerButton button)
{
    if (!FJoystick)
        return;
    for (const Uint32 type : {Uint32(SDL_CONTROLLERBUTTONDOWN), Uint32(SDL_CONTROLLERBUTTONUP)}) {
        SDL_Event event{};
        event.type = type;
        event.cbutton.which = SDL_JoystickInstanceID(FJoystick);
        event.cbutton.button = Uint8(button);
        event.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&event);
    }
    Wake();
}

int VirtualPad::WakeDescriptor() const
{
    return FWakeRead >= 0 ? ::fcntl(FWakeRead, F_DUPFD_CLOEXEC, 0) : -1;
}

void VirtualPad::CloseWake()
{
    if (FWakeWrite >= 0)
        ::close(FWakeWrite);
    // Makes a second call, such as the destructor's, and any later Wake do nothing.
    FWakeWrite = -1;
}

void VirtualPad::Wake() const
{
    // One byte a change; a full pipe already wakes its reader, so a write that finds it full
    // loses nothing.
    const char byte = 1;
    if (FWakeWrite >= 0)
        (void)!::write(FWakeWrite, &byte, 1);
}

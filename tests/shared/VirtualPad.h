#pragma once
// A game pad that exists only in this process: SDL2's virtual joystick of the game controller
// type, which SDL maps like a real pad. Only pads of its make count as pads while it lives, so
// that a real pad plugged into the machine cannot take the test's place. Set an axis or a
// button, then poll the GamePad under test: SDL applies the change at that pump.
#define SDL_MAIN_HANDLED
#include <SDL.h>

class VirtualPad {
public:
    VirtualPad();  // starts SDL's game controller subsystem; throws when it cannot
    ~VirtualPad(); // unplugs the pad and lets SDL go
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // Plugs the pad in (all axes and buttons at rest); false when SDL refuses.
    bool Attach();
    // Unplugs it.
    void Detach();
    bool Attached() const { return FJoystick != nullptr; }

    void SetAxis(SDL_GameControllerAxis axis, int value);
    void SetButton(SDL_GameControllerButton button, bool down);

private:
    SDL_Joystick* FJoystick = nullptr;
};

#pragma once
// A game pad that exists only in this process: SDL2's virtual joystick of the game controller
// type, which SDL maps like a real pad. Only pads of its make count as pads while it lives, so
// that a real pad plugged into the machine cannot take the test's place. Set an axis or a
// button, then read the GamePad under test: SDL applies the change at that pump.
//
// A virtual pad has no device whose descriptor could wake the program, so it brings a pipe that
// stands in for one: every change writes to it, from whatever thread makes the change. Give the
// GamePad its reading end (WakeDescriptor, through GamePad::OpenWake) and the pad wakes the
// program as a real pad's device does.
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
    // A press and its release queued in SDL at once, as a real pad's driver queues a tap that
    // began and ended between two reads (a virtual pad keeps only its state: setting its button
    // down and up again between two reads would show nothing).
    void Tap(SDL_GameControllerButton button);

    // A new descriptor of the pipe's reading end, for the GamePad to own; -1 without a pipe.
    int WakeDescriptor() const;
    // Closes the pipe's writing end, as an unplugged device's descriptor ends.
    void CloseWake();

private:
    void Wake() const;

    SDL_Joystick* FJoystick = nullptr;
    int FWakeRead = -1;
    int FWakeWrite = -1;
};

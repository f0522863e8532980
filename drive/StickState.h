#pragma once
// What a stick knows of who holds it: one of these for each stick, in drive control and in the
// game pad's routing alike.
//
// A stick is held (armed) from a left-button press on its area until any release of it. What
// pressed it decides what else may let go of it or move it: a mouse's stick must not outlive the
// left button, wherever that goes up; a finger's keeps to the touch routing; the game pad's
// follows the pad alone, and the pointer and the fingers leave it be until a hand presses it.

// What pressed a stick. A press that names neither the mouse nor the pad (a finger's, or one the
// touch routing makes) is a touch.
enum class StickInput { Touch, Mouse, Pad };

struct StickState {
    bool Held = false;                // armed: its moves act
    StickInput By = StickInput::Touch; // what pressed it, while held

    bool HeldBy(StickInput input) const { return Held && By == input; }

    void Press(StickInput input)
    {
        Held = true;
        By = input;
    }
    void Release() { *this = {}; }
};

#pragma once
// A game pad through SDL2's game controller API, which knows hundreds of pads by their mapping
// and names their controls by place (the left stick, the face button at the bottom) whatever
// the maker printed on them. Only SDL's game controller subsystem is started: no SDL video, no
// SDL window. SDL is read on the UI thread; its start waits for the first look, so that it does
// not hold up the window's first paint. Without SDL (it failed to start) or without a pad,
// nothing is reported and the only cost is a look for a new pad once a second.
//
// A pad is read when it has something to tell: its device wakes the event loop (NativeDevice),
// and SDL's state and events are read then. (SDL's own wait cannot do this: without an SDL window it
// pumps every millisecond.) After a read the device is left unheard until the sticks' next
// pacing tick (PacingTick), which reads what came meanwhile just before the paced record leaves:
// a fast pad wakes the program no more often than the pacing sends. A pad without a device to
// watch is polled instead, often while in use and seldom at rest.
//
// The first pad found is the one used; when it goes, the next one found is taken. The owner
// says whether its window is active: only then are the pad's sticks and buttons reported.
#include "platform/core/NativeDevice.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

struct _SDL_GameController;

// The stick axes as SDL gives them: -32768 .. 32767, right and down positive.
struct PadAxes {
    int LeftX = 0;
    int LeftY = 0;
    int RightX = 0;
    int RightY = 0;
    bool operator==(const PadAxes&) const = default;
};

// The face buttons by place.
enum class PadButton { South, East, West, North };

// Without a pad, or while the window is inactive, only a new pad (or the pad's removal) is
// looked for, once a second.
inline constexpr std::chrono::milliseconds PadLookInterval{1000};
// A pad that wakes the program is unheard for this long after a read at most (the sticks' pacing
// period: the pacing tick usually comes first). A device that wakes it again and again with
// nothing new (some pads send reports all the time) is left unheard twice as long each time, up
// to PadRestInterval.
inline constexpr std::chrono::milliseconds PadWakePause{10};
// A pad without a device to watch is polled. In use (a stick off its centre, and for a while
// after): often enough that a move waits a fraction of a pacing period for its poll. At rest:
// seldom enough that an idle program with a pad costs little, soon enough for a hand.
inline constexpr std::chrono::milliseconds PadFastInterval{5};
inline constexpr std::chrono::milliseconds PadRestInterval{50};
inline constexpr std::chrono::milliseconds PadRestDelay{1000};

class GamePad : public QObject {
    Q_OBJECT
public:
    explicit GamePad(QObject* owner = nullptr);
    ~GamePad() override;
    GamePad(const GamePad&) = delete;
    GamePad& operator=(const GamePad&) = delete;

    // Whether a pad is open.
    bool Attached() const { return FController != nullptr; }
    // Whether the open pad wakes the program by itself (its descriptor is watched), and whether
    // that descriptor is heard now (not in the pause after a read, not while inactive).
    bool WakesByItself() const { return FWake != nullptr; }
    bool Listening() const;

    // The owner's window became active or inactive. While inactive nothing is reported, and a
    // button pressed meanwhile is forgotten: it does not fire when the window comes back.
    void SetActive(bool active);
    bool Active() const { return FActive; }

    // Whether the owner finds the pad in use (a stick off its centre): a polled pad is then
    // polled often.
    void SetInUse(bool inUse);

    // Asks SDL now (the pad's wake or timer does it by itself): starts SDL the first time, takes
    // a pad that came, reports one that went, and, while active, reports the sticks and the
    // presses.
    void Poll();

    // The sticks' pacing tick, just before the paced record leaves: what a pad in the pause after
    // a read did since is read now, so that the record carries it, and the pad is heard again.
    void PacingTick();

    // The descriptor that tells of a newly opened pad's input, from SDL's path for the pad (null
    // for a pad without one), or -1 to poll the pad; the pad owns it. By default the pad's own
    // device. The tests' and the benchmark's virtual pads have no device: they give a pipe that
    // they write beside each change of the pad.
    std::function<std::intptr_t(const char* path)> OpenWake = NativeDevice::OpenNode;

    // Every read while active with a pad: the sticks as they stand.
    std::function<void(const PadAxes& axes)> OnMove;
    // A face button went down (once per press; holding it repeats nothing). Taken from SDL's
    // events: a tap that is over before the next read still counts.
    std::function<void(PadButton button)> OnButtonDown;
    // The pad in use went away (unplugged, out of range).
    std::function<void()> OnRemoved;

private:
    enum class State { NotStarted, Running, Failed };

    bool Start();
    void OpenFirst();
    void Close();
    // Lets go of the wake's descriptor (also from within its own notification).
    void DropWake();
    // A read, after the wake's descriptor was emptied. After it the wake pauses, or, when the
    // pacing tick asked, is heard again at once.
    void Read(NativeDevice::Drained drained, bool listenAfter = false);
    // The end of the wake's pause, or the pacing tick within it: a read if anything came.
    void CatchUp(bool listenAfter);
    void Schedule(bool news, bool listenAfter);
    std::chrono::milliseconds PollInterval() const;

    State FState = State::NotStarted;
    _SDL_GameController* FController = nullptr;
    int FInstance = -1; // SDL's instance id of the open pad
    std::unique_ptr<NativeDevice> FWake;    // null while the pad is polled
    std::unique_ptr<NativeDevice> FDropped; // let go of from within its own notification
    bool FActive = false;
    bool FInUse = false;
    bool FReading = false; // a report may run the event loop (an error box): no read within a read
    PadAxes FLastAxes;
    std::chrono::milliseconds FPause = PadWakePause;
    std::chrono::steady_clock::time_point FLastUse;
    QTimer FTimer;      // the look for a pad, or the poll of a pad without a wake
    QTimer FPauseTimer; // the end of the wake's pause
};

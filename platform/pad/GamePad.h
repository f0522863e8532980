#pragma once
// A game pad through SDL2's game controller API, which knows hundreds of pads by their mapping
// and names their controls by place (the left stick, the face button at the bottom) whatever
// the maker printed on them. Only SDL's game controller subsystem is started: no SDL video, no
// SDL window. SDL is pumped from a timer on the UI thread; its start waits for the first poll,
// so that it does not hold up the window's first paint. Without SDL (it failed to start) or
// without a pad, nothing is reported and the only cost is a look for a new pad once a second.
//
// The first pad found is the one used; when it goes, the next one found is taken. The owner
// says whether its window is active: only then are the pad's sticks and buttons reported.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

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

// How often SDL is asked. In use (a stick off its centre or a button pressed, and for a while
// after): often enough that a move waits a fraction of a pacing period for its poll. At rest:
// seldom enough that an idle program with a pad costs next to nothing, soon enough that the
// first move is taken at once for a hand. Without a pad, or while the window is inactive, only
// a new pad (or the pad's removal) is looked for.
inline constexpr std::chrono::milliseconds PadFastInterval{5};
inline constexpr std::chrono::milliseconds PadRestInterval{50};
inline constexpr std::chrono::milliseconds PadRestDelay{1000};
inline constexpr std::chrono::milliseconds PadLookInterval{1000};

class GamePad : public QObject {
    Q_OBJECT
public:
    explicit GamePad(QObject* owner = nullptr);
    ~GamePad() override;
    GamePad(const GamePad&) = delete;
    GamePad& operator=(const GamePad&) = delete;

    // Whether a pad is open.
    bool Attached() const { return FController != nullptr; }

    // The owner's window became active or inactive. While inactive nothing is reported, and a
    // button pressed meanwhile is forgotten: it does not fire when the window comes back.
    void SetActive(bool active);
    bool Active() const { return FActive; }

    // Whether the owner finds the pad in use (a stick off its centre): it is then polled often.
    void SetInUse(bool inUse);

    // Asks SDL now (the timer does it by itself): starts SDL the first time, takes a pad that
    // came, reports one that went, and, while active, reports the sticks and the presses.
    void Poll();

    // Every poll while active with a pad: the sticks as they stand.
    std::function<void(const PadAxes& axes)> OnMove;
    // A face button went down (once per press; holding it repeats nothing).
    std::function<void(PadButton button)> OnButtonDown;
    // The pad in use went away (unplugged, out of range).
    std::function<void()> OnRemoved;

private:
    enum class State { NotStarted, Running, Failed };

    bool Start();
    void OpenFirst();
    void Close();
    void Schedule();
    std::chrono::milliseconds NextInterval() const;

    State FState = State::NotStarted;
    _SDL_GameController* FController = nullptr;
    int FInstance = -1; // SDL's instance id of the open pad
    bool FActive = false;
    bool FInUse = false;
    std::chrono::steady_clock::time_point FLastUse;
    QTimer FTimer;
};

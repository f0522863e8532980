#pragma once
// What wakes the program when the game pad is used: a descriptor that becomes readable when the
// pad has something new, watched on the UI thread's event loop like the timer's. On Linux it is
// the pad's own event device, opened a second time beside SDL's (the kernel gives every reader
// each event), read only to empty it: SDL reads the events themselves from its own descriptor.
// Where there is no such node (SDL's virtual pads, Windows, a node the user may not read), the
// pad is polled instead.
#include <QObject>
#include <functional>

class QSocketNotifier;

// Opens the event device at SDL's path for the pad, for reading without blocking; -1 where there
// is none or it cannot be opened.
int OpenPadDevice(const char* path);

class PadWake : public QObject {
    Q_OBJECT
public:
    // Takes the descriptor (closes it when it goes); starts listening.
    explicit PadWake(int descriptor, QObject* owner = nullptr);
    ~PadWake() override;
    PadWake(const PadWake&) = delete;
    PadWake& operator=(const PadWake&) = delete;

    // Listening means the descriptor wakes the event loop: OnReadable runs when it has data.
    void Listen(bool on);
    bool Listening() const;

    enum class Drained {
        Nothing, // nothing waited
        Input,   // something waited, and all of it is gone now
        Closed   // the device went (unplugged) or the other end closed: it will wake nobody again
    };
    // Empties the descriptor without blocking.
    Drained Drain();

    std::function<void()> OnReadable;

private:
    int FDescriptor = -1;
    QSocketNotifier* FNotifier = nullptr;
};

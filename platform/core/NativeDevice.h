#pragma once
// A device node of the system's, read only to learn that it has something new: its descriptor
// wakes the Qt event loop, and what it holds is thrown away. On POSIX systems a node opened
// without blocking (NativeDevice_unix.cpp): the kernel gives every reader of an input device each
// event, so a second reader beside the library that reads the events themselves (SDL, for a game
// pad) sees the device wake. On Windows there is no such node (NativeDevice_win.cpp): the caller
// polls instead.
#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

class NativeDevice {
public:
    // Opens the node at path for reading; -1 where there is none or it cannot be opened.
    static std::intptr_t OpenNode(const char* path);

    // Takes a descriptor open for reading (a node, or a pipe standing in for one) and closes it
    // at the end. Create it on the thread whose event loop is to be woken.
    explicit NativeDevice(std::intptr_t descriptor);
    ~NativeDevice();
    NativeDevice(const NativeDevice&) = delete;
    NativeDevice& operator=(const NativeDevice&) = delete;

    // Runs onReadable from the event loop while the device has something and is listened to.
    void Watch(std::function<void()> onReadable);
    void Listen(bool on);
    bool Listening() const;

    enum class Drained {
        Nothing, // nothing waited
        Input,   // something waited, and all of it is gone now
        Closed   // the device went (unplugged) or the writing end closed: it wakes nobody again
    };
    // Empties the descriptor without blocking.
    Drained Drain();

private:
    std::intptr_t FDescriptor = -1;
    std::unique_ptr<QSocketNotifier> FNotifier; // goes before the descriptor it watches
};

#pragma once
// The car's command port: takes one connection after another, hands every 29-byte record it
// reads to the car, and prints it, or appends the raw bytes to a file. A connection quiet for
// a moment gives way to a newer one.
#include "link/PackRec.h"
#include "tools/simcar/Net.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace simcar {

// Takes each record as it arrives, on the receiver's thread.
using RecordSink = std::function<void(const PackBytes&)>;

class CommandReceiver {
public:
    // Listens at once (throws NetError); with rawPath set, the bytes go to that file instead
    // of record lines (throws NetError when it cannot be opened).
    CommandReceiver(const QString& address, std::uint16_t port, const QString& rawPath, const StopSignal& stop,
                    RecordSink sink = {});
    ~CommandReceiver();
    CommandReceiver(const CommandReceiver&) = delete;
    CommandReceiver& operator=(const CommandReceiver&) = delete;

    std::uint16_t Port() const { return FListener.Port(); }
    void Start();
    // Waits for the thread to end; the stop signal must be raised first.
    void Join();

private:
    // How long a connection is quiet before the receiver looks for a newer one.
    static constexpr std::chrono::milliseconds IdleLook{200};

    void Run();
    void Serve(int fd);

    Listener FListener;
    const StopSignal& FStop;
    RecordSink FSink;
    std::FILE* FRaw = nullptr;
    std::thread FThread;
};

} // namespace simcar

#pragma once
// The whole simulated car: the command receiver and the camera server, started and stopped
// together.
#include "tools/simcar/CameraServer.h"
#include "tools/simcar/CommandReceiver.h"
#include "tools/simcar/SimCarOptions.h"

#include <memory>

namespace simcar {

class SimCar {
public:
    // Opens both ports (and the raw file); throws NetError.
    explicit SimCar(const SimCarOptions& options);
    ~SimCar();
    SimCar(const SimCar&) = delete;
    SimCar& operator=(const SimCar&) = delete;

    std::uint16_t CommandPort() const { return FCommands->Port(); }
    std::uint16_t CameraPort() const { return FCamera->Port(); }
    void Start();
    // Ends every connection and waits for every thread.
    void Stop();

private:
    StopSignal FStop;
    std::unique_ptr<CommandReceiver> FCommands;
    std::unique_ptr<CameraServer> FCamera;
};

} // namespace simcar

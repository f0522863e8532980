#pragma once
// The whole simulated car: the command receiver, which drives the car in its world, and the
// camera server, which shows the world from the car; started and stopped together.
#include "tools/simcar/CameraServer.h"
#include "tools/simcar/CommandReceiver.h"
#include "tools/simcar/LiveWorld.h"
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
    std::uint16_t CameraPort() const { return FCameraPort; }
    void Start();
    // Ends every connection and waits for every thread.
    void Stop();

    // The camera alone, as when the car's camera program dies and is started again: stopping
    // closes its connections and its port (connections are refused); starting listens on the
    // same port again. Both do nothing when the camera is so already; Start throws NetError.
    void StopCamera();
    void StartCamera();
    bool CameraRunning() const { return FCamera != nullptr; }

private:
    bool EndCamera();
    std::unique_ptr<CameraServer> NewCamera(std::uint16_t port);

    QString FAddress;
    CameraSettings FCameraSettings;
    StopSignal FStop;
    // Before the receiver and the camera, which use it, and after them at the end.
    LiveWorld FWorld;
    std::unique_ptr<CommandReceiver> FCommands;
    // The camera's own stop signal, raised with the program's or alone; a new one per start.
    std::unique_ptr<StopSignal> FCameraStop;
    std::unique_ptr<CameraServer> FCamera;
    std::uint16_t FCameraPort = 0;
};

} // namespace simcar

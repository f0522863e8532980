/*
 * Ties the command receiver and the camera server to one shared world and controls their lives.
 * Records reach FWorld through the receiver's callback, and the camera's frame maker reads the
 * same world unless the test pattern is chosen. The camera has a stop signal of its own, so it can
 * end and return while commands keep flowing.
 */
#include "tools/simcar/SimCar.h"

#include "platform/console/Console.h"
#include "tools/simcar/WorldFrames.h"

namespace simcar {

// NewCamera dereferences FCameraStop, so that member must be built before FCamera.
SimCar::SimCar(const SimCarOptions& options)
    : FAddress(options.ListenAddress), FCameraSettings(options.Camera),
      FCommands(std::make_unique<CommandReceiver>(options.ListenAddress, options.CommandPort, options.RawPath, FStop,
                                                  [this](const PackBytes& record) { FWorld.Apply(record); })),
      FCameraStop(std::make_unique<StopSignal>()), FCamera(NewCamera(options.CameraPort)), FCameraPort(FCamera->Port())
{
}

std::unique_ptr<CameraServer> SimCar::NewCamera(std::uint16_t port)
{
    FrameMaker frames = FCameraSettings.Pattern ? PatternFrames(FCameraSettings.Size)
                                                : WorldFrames(FCameraSettings.Size, FWorld);
    return std::make_unique<CameraServer>(FAddress, port, FCameraSettings, *FCameraStop, std::move(frames));
}

SimCar::~SimCar()
{
    Stop();
}

void SimCar::Start()
{
    FCommands->Start();
    FCamera->Start();
}

void SimCar::Stop()
{
    // Raised before the join, which waits for threads that end on this signal.
    FStop.Raise();
    FCommands->Join();
    EndCamera();
}

void SimCar::StopCamera()
{
    if (EndCamera())
        PrintLine(QStringLiteral("camera: stopped"));
}

bool SimCar::EndCamera()
{
    if (!FCamera)
        return false;
    FCameraStop->Raise();
    FCamera->Join();
    FCamera.reset(); // closes the listening socket: connections are refused from here on
    return true;
}

void SimCar::StartCamera()
{
    if (FCamera || FStop.Raised())
        return;
    // A raised signal stays raised, so a restart needs a new one. The old one can go because
    // EndCamera has already destroyed the server that referred to it.
    FCameraStop = std::make_unique<StopSignal>();
    FCamera = NewCamera(FCameraPort);
    FCamera->Start();
    PrintLine(QStringLiteral("camera: started"));
}

} // namespace simcar

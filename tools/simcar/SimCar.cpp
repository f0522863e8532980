#include "tools/simcar/SimCar.h"

#include "platform/console/Console.h"

namespace simcar {

SimCar::SimCar(const SimCarOptions& options)
    : FAddress(options.ListenAddress), FCameraSettings(options.Camera),
      FCommands(std::make_unique<CommandReceiver>(options.ListenAddress, options.CommandPort, options.RawPath, FStop)),
      FCameraStop(std::make_unique<StopSignal>()),
      FCamera(std::make_unique<CameraServer>(options.ListenAddress, options.CameraPort, options.Camera, *FCameraStop)),
      FCameraPort(FCamera->Port())
{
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
    FCameraStop = std::make_unique<StopSignal>();
    FCamera = std::make_unique<CameraServer>(FAddress, FCameraPort, FCameraSettings, *FCameraStop);
    FCamera->Start();
    PrintLine(QStringLiteral("camera: started"));
}

} // namespace simcar

#include "tools/simcar/SimCar.h"

namespace simcar {

SimCar::SimCar(const SimCarOptions& options)
    : FCommands(std::make_unique<CommandReceiver>(options.ListenAddress, options.CommandPort, options.RawPath, FStop)),
      FCamera(std::make_unique<CameraServer>(options.ListenAddress, options.CameraPort, options.Camera, FStop))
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
    FCamera->Join();
}

} // namespace simcar

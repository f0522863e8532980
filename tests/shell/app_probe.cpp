// The program's own entry (drovik's main calls the same RunApplication) with the window asking
// the camera on the port given as the argument: a loopback camera on a free port.
#include "shell/App.h"
#include "shell/MainWindow.h"

#include <QByteArray>

int main(int argc, char* argv[])
{
    WindowPorts ports;
    ports.Camera = argc > 1 ? QByteArray(argv[1]).toUShort() : 0;
    return RunApplication(argc, argv, ports);
}

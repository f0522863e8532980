#pragma once
// The process entry: starts the socket layer and Qt, creates the main window and runs the loop.
struct WindowPorts;

int RunApplication(int argc, char* argv[]);
// The same with the window asking other ports than the car's (tests serve on free loopback ports).
int RunApplication(int argc, char* argv[], const WindowPorts& ports);

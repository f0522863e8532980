#pragma once
// The process entry: starts the socket layer and Qt, creates the main window and runs the loop.
int RunApplication(int argc, char* argv[]);

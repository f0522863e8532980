/*
 * Passes the command line to RunApplication, whose result becomes the process's exit code.
 */
#include "shell/App.h"

int main(int argc, char* argv[])
{
    return RunApplication(argc, argv);
}

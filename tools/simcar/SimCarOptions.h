#pragma once
// The command line of the simulated car.
#include "platform/console/CommandLine.h"
#include "tools/simcar/CameraServer.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace simcar {

struct SimCarOptions {
    ProgramRequest Request = ProgramRequest::Run; // --help or --version asked instead
    QString ListenAddress = QStringLiteral("127.0.0.1");
    std::uint16_t CommandPort = 9001;
    std::uint16_t CameraPort = 7777;
    QString RawPath;
    CameraSettings Camera;
    // Seconds until the program ends by itself; runs until a signal when empty.
    std::optional<double> Duration;
};

// Parses the arguments after the program name. Throws UsageError with a one-line message.
SimCarOptions ParseSimCarOptions(const QStringList& arguments);
QString SimCarUsage();

} // namespace simcar

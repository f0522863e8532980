#pragma once
// The command line of the simulated car.
#include "tools/simcar/CameraServer.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace simcar {

struct SimCarOptions {
    bool Help = false;
    QString ListenAddress = QStringLiteral("127.0.0.1");
    std::uint16_t CommandPort = 9001;
    std::uint16_t CameraPort = 7777;
    QString RawPath;
    CameraSettings Camera;
    // Seconds until the program ends by itself; runs until a signal when empty.
    std::optional<double> Duration;
};

class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws OptionError with a one-line message.
SimCarOptions ParseSimCarOptions(const QStringList& arguments);
QString SimCarUsage();

} // namespace simcar

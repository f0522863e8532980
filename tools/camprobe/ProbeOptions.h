#pragma once
// The command line of the camera probe.
#include <QString>
#include <QStringList>
#include <stdexcept>

struct ProbeOptions {
    bool Help = false;
    QString Url;
    QString User;
    QString Pass;
    double Seconds = 10;
};

// A command line that cannot be used; the message is one line.
class ProbeOptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest probe allowed, so that a typo cannot leave it running for days.
inline constexpr double MaxProbeSeconds = 3600;

// Parses the arguments after the program name. Throws ProbeOptionError.
ProbeOptions ParseProbeOptions(const QStringList& arguments);
QString ProbeUsage();

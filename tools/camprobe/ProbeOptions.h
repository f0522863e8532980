#pragma once
// The command line of the camera probe.
#include "platform/console/CommandLine.h"

#include <QString>
#include <QStringList>

struct ProbeOptions {
    ProgramRequest Request = ProgramRequest::Run; // --help or --version asked instead
    QString Url;
    QString User;
    QString Pass;
    double Seconds = 10;
};

// The longest probe allowed, so that a typo cannot leave it running for days.
inline constexpr double MaxProbeSeconds = 3600;

// Parses the arguments after the program name. Throws UsageError.
ProbeOptions ParseProbeOptions(const QStringList& arguments);
QString ProbeUsage();

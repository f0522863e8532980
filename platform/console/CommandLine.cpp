/*
 * Reads a program's arguments through Qt's parser and turns what cannot be used into a UsageError.
 * A ProgramOptions is given its options first, then Parse, and only then asked for the request and
 * the values. The typed readers check an option's text when they are called, so a bad number
 * surfaces there and not in Parse. AnswerRequest and ReportUsageError print the outcome and return
 * the exit code.
 */
#include "platform/console/CommandLine.h"

#include "platform/console/Console.h"
#include "platform/console/Version.h"

#include <cmath>

namespace {

constexpr int UsageExitCode = 2;
constexpr unsigned MaxPort = 65535;

} // namespace

void FailUsage(const QString& message)
{
    throw UsageError(message.toStdString());
}

ProgramOptions::ProgramOptions(QString program)
    : FProgram(std::move(program)),
      FHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
      FVersion(QStringLiteral("version"))
{
    // By default Qt reads -seconds as the short options s, e, c and so on.
    FParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    FParser.addOptions({FHelp, FVersion});
}

void ProgramOptions::Add(const QList<QCommandLineOption>& options)
{
    FParser.addOptions(options);
}

void ProgramOptions::Parse(const QStringList& arguments)
{
    // The parser expects the program's name first.
    if (FParser.parse(QStringList{FProgram} + arguments))
        return;
    QString text = FParser.errorText();
    if (text.endsWith(u'.'))
        text.chop(1); // Qt's texts end with a period; the line goes on with "(see --help)"
    FailUsage(text);
}

ProgramRequest ProgramOptions::Request() const
{
    // Help wins when both are given.
    if (FParser.isSet(FHelp))
        return ProgramRequest::Help;
    if (FParser.isSet(FVersion))
        return ProgramRequest::Version;
    return ProgramRequest::Run;
}

bool ProgramOptions::IsSet(const QCommandLineOption& option) const
{
    return FParser.isSet(option);
}

QString ProgramOptions::Value(const QCommandLineOption& option) const
{
    return FParser.value(option);
}

QStringList ProgramOptions::Positional() const
{
    return FParser.positionalArguments();
}

std::uint16_t ProgramOptions::Port(const QCommandLineOption& option) const
{
    bool ok = false;
    const uint port = Value(option).toUInt(&ok);
    // Checked before narrowing: 65536 would become port 0. A negative number or an empty value
    // already fails in toUInt.
    if (!ok || port > MaxPort)
        FailUsage(QStringLiteral("--%1 wants a port number from 0 to %2, not '%3'")
                      .arg(option.names().constLast())
                      .arg(MaxPort)
                      .arg(Value(option)));
    return std::uint16_t(port);
}

double ProgramOptions::Seconds(const QCommandLineOption& option, bool zeroAllowed, double most) const
{
    bool ok = false;
    const double seconds = Value(option).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || (!zeroAllowed && seconds == 0) || seconds > most)
        FailUsage(QStringLiteral("--%1 wants a number of seconds %2%3, not '%4'")
                      .arg(option.names().constLast(), zeroAllowed ? QStringLiteral("from 0") : QStringLiteral("above 0"),
                           std::isinf(most) ? QString() : QStringLiteral(" and at most %1").arg(most), Value(option)));
    return seconds;
}

int ProgramOptions::Count(const QCommandLineOption& option, int least) const
{
    bool ok = false;
    const int count = Value(option).toInt(&ok);
    // toInt gives 0 on failure, which would pass for a least of 0 if ok were not tested.
    if (!ok || count < least)
        FailUsage(QStringLiteral("--%1 wants a whole number of at least %2, not '%3'")
                      .arg(option.names().constLast())
                      .arg(least)
                      .arg(Value(option)));
    return count;
}

QString VersionLine(const QString& program)
{
    return program + u' ' + QString::fromLatin1(DrovikVersion);
}

int AnswerRequest(const QString& program, ProgramRequest request, const QString& usage)
{
    // PrintLine ends the line itself, so the usage's own line ends are trimmed.
    PrintLine(request == ProgramRequest::Version ? VersionLine(program) : usage.trimmed());
    return 0;
}

int ReportUsageError(const QString& program, const UsageError& error)
{
    // One arg call fills both places at once, so a %1 inside the message stays as it is.
    PrintError(QStringLiteral("%1: %2 (see --help)").arg(program, QString::fromStdString(error.what())));
    return UsageExitCode;
}

std::optional<int> AnswerHelpOrVersion(const QString& program, const QStringList& arguments, const QString& usage)
{
    // Exactly one argument counts: --help with anything beside it gives nothing, and so does the
    // single-dash -help that ProgramOptions takes.
    if (arguments.size() != 1)
        return std::nullopt;
    const QString& argument = arguments.first();
    if (argument == QLatin1String("--version"))
        return AnswerRequest(program, ProgramRequest::Version, usage);
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
        return AnswerRequest(program, ProgramRequest::Help, usage);
    return std::nullopt;
}

/*
 * Turns the command line into a ProbeOptions and supplies the help text. ParseProbeOptions runs
 * the parser, returns early when help or the version was asked for, then takes the one positional
 * argument as the URL and passes it through CheckUrl before reading the rest. Bad input leaves
 * through FailUsage, and the code after each call relies on it not returning.
 */
#include "tools/camprobe/ProbeOptions.h"

#include "platform/console/CommandLine.h"
#include "platform/core/Exception.h"
#include "platform/core/UriSplitter.h"

#include <algorithm>

namespace {

constexpr int MaxPort = 65535;

// Accepts ASCII digits only and is false for empty text, so a URL without a port skips the range
// check in CheckUrl and goes straight to PortNumber.
bool AllDigits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The stream client retries a URL without host or port for ever without a word, and takes any
// scheme for HTTP: refuse such URLs here, saying why.
void CheckUrl(const QString& url)
{
    // "127.0.0.1:7777" would otherwise be refused for naming no host, which it seems to name.
    if (!url.contains(QLatin1String("://")))
        FailUsage(QStringLiteral("the URL '%1' needs http:// in front, as in http://%1%2")
                 .arg(url, url.contains(u'/') ? QString() : QStringLiteral("/")));
    const SplitUri uri = SplitUrl(url);
    if (!uri.Protocol.isEmpty() && uri.Protocol.compare(u"http", Qt::CaseInsensitive) != 0)
        FailUsage(QStringLiteral("the URL '%1' is a %2:// URL; the stream client speaks plain HTTP only: "
                            "write it as http://ADDRESS:7777/")
                 .arg(url, uri.Protocol));
    if (uri.Host.isEmpty())
        FailUsage(QStringLiteral("the URL '%1' names no host; write it as http://ADDRESS:7777/").arg(url));
    // The length is tested before the number because toInt gives 0 on overflow, which would slip
    // past the comparison: 99999999999 is refused for its 11 digits, 70000 for exceeding 65535.
    // Text that is not all digits is left to PortNumber below.
    if (AllDigits(uri.Port) && (uri.Port.size() > 5 || uri.Port.toInt() > MaxPort))
        FailUsage(QStringLiteral("the URL '%1' names port %2, out of range: ports go from 1 to %3")
                 .arg(url, uri.Port)
                 .arg(MaxPort));
    int port = 0;
    try {
        // PortNumber reports failure as an Exception, while main catches only UsageError around
        // the parsing; the catch below turns the one into the other and adds the URL to the
        // message.
        port = PortNumber(uri.Port);
    } catch (const Exception& error) {
        FailUsage(QStringLiteral("the URL '%1' has a bad port: %2").arg(url, error.Message()));
    }
    if (port == 0)
        FailUsage(QStringLiteral("the URL '%1' names port 0").arg(url));
}

} // namespace

QString ProbeUsage()
{
    // The limit is filled in from the constant that also bounds --seconds in the parser, so help
    // and check stay in step.
    return QStringLiteral(
        "Usage: drovik-camprobe URL [--user U --pass P] [--seconds S]\n"
        "Watches a camera stream with Drovik's own stream client for S seconds, printing every state\n"
        "and message as it comes and why connections fail or end, then a summary of the frames: how\n"
        "many came, how many decode as pictures, their rate, byte sizes and pixel sizes, and the\n"
        "number of connections and of failed attempts. The client's messages are said in words\n"
        "that tell what happened, its own text beside them in brackets. A line that comes again\n"
        "before the next frame (a camera that keeps failing the same way) is printed once, and its\n"
        "repeats are counted and told in one 'again:' line when a frame comes or the probe stops.\n"
        "\n"
        "  URL            the camera's address, for a car: http://ADDRESS:7777/\n"
        "  --user U       user name, when the camera asks for a password\n"
        "  --pass P       password\n"
        "  --seconds S    how long to watch (default 10, at most %1)\n"
        "  --help         show this text\n"
        "  --version      show the version\n"
        "\n"
        "Exit code: 0 when at least one frame decoded, 1 when none did, 2 for a bad command line.\n")
        .arg(MaxProbeSeconds);
}

ProbeOptions ParseProbeOptions(const QStringList& arguments)
{
    ProgramOptions parser(QStringLiteral("drovik-camprobe"));
    const QCommandLineOption user(QStringLiteral("user"), {}, QStringLiteral("U"));
    const QCommandLineOption pass(QStringLiteral("pass"), {}, QStringLiteral("P"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), {}, QStringLiteral("S"));
    parser.Add({user, pass, seconds});
    parser.Parse(arguments);

    ProbeOptions options;
    options.Request = parser.Request();
    // This must come before the URL checks: --help alone has no positional argument and would
    // otherwise be refused. The other fields keep their defaults here.
    if (options.Request != ProgramRequest::Run)
        return options;

    const QStringList positional = parser.Positional();
    if (positional.isEmpty())
        FailUsage(QStringLiteral("a camera URL is needed, such as http://127.0.0.1:7777/"));
    if (positional.size() > 1)
        FailUsage(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)));
    options.Url = positional.first();
    CheckUrl(options.Url);
    options.User = parser.Value(user);
    options.Pass = parser.Value(pass);
    // Read only when given, so that the default in ProbeOptions stands otherwise.
    if (parser.IsSet(seconds))
        options.Seconds = parser.Seconds(seconds, false, MaxProbeSeconds);
    return options;
}

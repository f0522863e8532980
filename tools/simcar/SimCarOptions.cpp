#include "tools/simcar/SimCarOptions.h"

#include "tools/simcar/Net.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cmath>

namespace simcar {
namespace {

constexpr int MaxSide = 4096;
constexpr double MaxFps = 240;

[[noreturn]] void Fail(const QString& message)
{
    throw OptionError(message.toStdString());
}

std::uint16_t ParsePort(const QString& option, const QString& text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535)
        Fail(QStringLiteral("--%1 wants a port number from 0 to 65535, not '%2'").arg(option, text));
    return std::uint16_t(port);
}

double ParseSeconds(const QString& option, const QString& text, bool allowZero)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || (!allowZero && seconds == 0))
        Fail(QStringLiteral("--%1 wants a number of seconds%2, not '%3'")
                 .arg(option, allowZero ? QString() : QStringLiteral(" above 0"), text));
    return seconds;
}

int ParseCount(const QString& option, const QString& text)
{
    bool ok = false;
    const int count = text.toInt(&ok);
    if (!ok || count < 1)
        Fail(QStringLiteral("--%1 wants a whole number of at least 1, not '%2'").arg(option, text));
    return count;
}

} // namespace

QString SimCarUsage()
{
    return QStringLiteral(
        "Usage: drovik-simcar [options]\n"
        "A simulated car: drives in a small world by the command records it receives, prints\n"
        "each record, and serves what its camera sees as a Motion-JPEG stream.\n"
        "\n"
        "  --listen ADDR           numeric address to listen on (default 127.0.0.1)\n"
        "  --cmd-port N            command port (default 9001; 0 picks a free port)\n"
        "  --cam-port N            camera port (default 7777; 0 picks a free port)\n"
        "  --raw FILE              append the command bytes to FILE instead of printing records\n"
        "  --fps N                 frames per second (default 30)\n"
        "  --size WxH              frame size (default 640x480)\n"
        "  --pattern               serve a moving test pattern instead of the car's view\n"
        "  --chunked               send the camera body in chunked transfer coding\n"
        "  --digest USER:PASS      require Digest authentication for the camera\n"
        "  --stall-after SECONDS   stop sending to each camera client after that long, keeping the connection\n"
        "  --close-after FRAMES    close each camera client's connection after that many frames\n"
        "  --bad-frame-every N     cut every Nth frame of each camera client short\n"
        "  --go-silent-after SECONDS\n"
        "                          after that long, fall silent on every open camera connection and keep it\n"
        "                          open, as a car that is switched off and on; new connections stream again\n"
        "  --no-length             send camera parts without a Content-Length line\n"
        "  --error-page            answer every camera request with '503 Service Unavailable' and close\n"
        "  --duration SECONDS      end by itself after that long (default: run until SIGINT or SIGTERM)\n"
        "  --help                  show this text\n"
        "\n"
        "The car: throttle 100 makes for 2 m/s forward, -100 for 1 m/s back; steering turns it at\n"
        "up to 90 degrees a second, right for positive values, also standing; speed changes by\n"
        "4 m/s each second, so a release at full speed coasts to a stop in 0.5 s. A fence 20 m\n"
        "from the start each way keeps it in. The camera is a stereo pair side by side (the\n"
        "controller shows the left picture): tiled ground, hills, the fence, orange cones and\n"
        "red-topped posts. The light bar along the bottom shows the last colour command, the top\n"
        "right corner the last button (A, B or C; bright for a second). The top left corner\n"
        "carries a caption of black and white blocks for programs: the frame's number and the\n"
        "number of the last record the car used (records count from 1 as they arrive; one the\n"
        "car cannot use, with an unknown mode or a value out of range, changes nothing).\n"
        "\n"
        "On start it prints 'command port: N' and 'camera port: N'. SIGUSR1 stops the camera (its\n"
        "connections close and its port refuses new ones, as when the car's camera program dies);\n"
        "SIGUSR2 starts it again on the same port.\n");
}

SimCarOptions ParseSimCarOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption listen(QStringLiteral("listen"), {}, QStringLiteral("ADDR"));
    const QCommandLineOption cmdPort(QStringLiteral("cmd-port"), {}, QStringLiteral("N"));
    const QCommandLineOption camPort(QStringLiteral("cam-port"), {}, QStringLiteral("N"));
    const QCommandLineOption raw(QStringLiteral("raw"), {}, QStringLiteral("FILE"));
    const QCommandLineOption fps(QStringLiteral("fps"), {}, QStringLiteral("N"));
    const QCommandLineOption size(QStringLiteral("size"), {}, QStringLiteral("WxH"));
    const QCommandLineOption pattern(QStringLiteral("pattern"));
    const QCommandLineOption chunked(QStringLiteral("chunked"));
    const QCommandLineOption digest(QStringLiteral("digest"), {}, QStringLiteral("USER:PASS"));
    const QCommandLineOption stallAfter(QStringLiteral("stall-after"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption closeAfter(QStringLiteral("close-after"), {}, QStringLiteral("FRAMES"));
    const QCommandLineOption badFrameEvery(QStringLiteral("bad-frame-every"), {}, QStringLiteral("N"));
    const QCommandLineOption goSilentAfter(QStringLiteral("go-silent-after"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption noLength(QStringLiteral("no-length"));
    const QCommandLineOption errorPage(QStringLiteral("error-page"));
    const QCommandLineOption duration(QStringLiteral("duration"), {}, QStringLiteral("SECONDS"));
    parser.addOptions({help, listen, cmdPort, camPort, raw, fps, size, pattern, chunked, digest, stallAfter, closeAfter,
                       badFrameEvery, goSilentAfter, noLength, errorPage, duration});
    // The parser expects the program name first.
    if (!parser.parse(QStringList{QStringLiteral("drovik-simcar")} + arguments))
        Fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        Fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    SimCarOptions options;
    options.Help = parser.isSet(help);
    if (parser.isSet(listen)) {
        options.ListenAddress = parser.value(listen);
        if (!IsNumericAddress(options.ListenAddress))
            Fail(QStringLiteral("--listen wants a numeric address, not '%1'").arg(options.ListenAddress));
    }
    if (parser.isSet(cmdPort))
        options.CommandPort = ParsePort(QStringLiteral("cmd-port"), parser.value(cmdPort));
    if (parser.isSet(camPort))
        options.CameraPort = ParsePort(QStringLiteral("cam-port"), parser.value(camPort));
    if (parser.isSet(raw)) {
        options.RawPath = parser.value(raw);
        if (options.RawPath.isEmpty())
            Fail(QStringLiteral("--raw wants a file name"));
    }
    CameraSettings& camera = options.Camera;
    if (parser.isSet(fps)) {
        bool ok = false;
        camera.Fps = parser.value(fps).toDouble(&ok);
        if (!ok || !(camera.Fps > 0) || camera.Fps > MaxFps)
            Fail(QStringLiteral("--fps wants a number above 0 and at most %1, not '%2'").arg(MaxFps).arg(parser.value(fps)));
    }
    if (parser.isSet(size)) {
        const auto match = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(parser.value(size));
        camera.Size = match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
        if (camera.Size.width() < 16 || camera.Size.height() < 16 || camera.Size.width() > MaxSide ||
            camera.Size.height() > MaxSide)
            Fail(QStringLiteral("--size wants WxH with sides from 16 to %1, not '%2'").arg(MaxSide).arg(parser.value(size)));
    }
    camera.Pattern = parser.isSet(pattern);
    camera.Chunked = parser.isSet(chunked);
    if (parser.isSet(digest)) {
        const QString credentials = parser.value(digest);
        const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            Fail(QStringLiteral("--digest wants USER:PASS with a user name, not '%1'").arg(credentials));
        camera.DigestUser = credentials.left(colon).toUtf8();
        camera.DigestPassword = credentials.mid(colon + 1).toUtf8();
    }
    if (parser.isSet(stallAfter))
        camera.StallAfter = ParseSeconds(QStringLiteral("stall-after"), parser.value(stallAfter), false);
    if (parser.isSet(closeAfter))
        camera.CloseAfter = ParseCount(QStringLiteral("close-after"), parser.value(closeAfter));
    if (parser.isSet(badFrameEvery))
        camera.BadFrameEvery = ParseCount(QStringLiteral("bad-frame-every"), parser.value(badFrameEvery));
    if (parser.isSet(goSilentAfter))
        camera.GoSilentAfter = ParseSeconds(QStringLiteral("go-silent-after"), parser.value(goSilentAfter), false);
    camera.NoLength = parser.isSet(noLength);
    camera.ErrorPage = parser.isSet(errorPage);
    if (parser.isSet(duration))
        options.Duration = ParseSeconds(QStringLiteral("duration"), parser.value(duration), true);
    return options;
}

} // namespace simcar

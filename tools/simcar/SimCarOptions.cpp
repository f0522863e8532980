/*
 * Turns the command line into a SimCarOptions value and holds the help text. ParseSimCarOptions
 * declares the options, lets ProgramOptions parse them, then copies over the ones that were given
 * and checks their form and range. A bad value ends in FailUsage, and the code relies on that call
 * not returning, since some values are already stored when they are tested. A new option has to be
 * declared, added to the parser's list, read into its field and described in the usage text.
 */
#include "tools/simcar/SimCarOptions.h"

#include "platform/console/CommandLine.h"
#include "tools/simcar/Net.h"

#include <QRegularExpression>
#include <cmath>

namespace simcar {
namespace {

// Bounds the memory of a picture: 4096 x 4096 pixels of 4 bytes are 64 MiB.
constexpr int MaxSide = 4096;
// At this rate a new frame is due about every 4.2 ms.
constexpr double MaxFps = 240;

} // namespace

QString SimCarUsage()
{
    // The figures here are typed by hand and nothing ties them to the code: a changed default,
    // speed or fence distance must be changed here as well. Some depend on each other: 2 m/s lost
    // at 4 m/s each second gives the 0.5 s coast. The limits on --size and --fps are not listed;
    // the user meets them in the error messages, which are built from MaxSide and MaxFps.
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
        "  --version               show the version\n"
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
    ProgramOptions parser(QStringLiteral("drovik-simcar"));
    // An option with a value name as its third argument takes a value; one built from its name
    // alone, such as --pattern, is a plain switch. The descriptions stay empty, as the help text
    // is in SimCarUsage.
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
    // An option must be in this list before Parse runs, or it is not known there.
    parser.Add({listen, cmdPort, camPort, raw, fps, size, pattern, chunked, digest, stallAfter, closeAfter,
                badFrameEvery, goSilentAfter, noLength, errorPage, duration});
    parser.Parse(arguments);
    // The program takes options only, so a stray word is reported instead of being silently
    // ignored.
    if (!parser.Positional().isEmpty())
        FailUsage(QStringLiteral("unexpected argument '%1'").arg(parser.Positional().first()));

    // Starts from the defaults of the struct; the options with a value overwrite their field only
    // when given.
    SimCarOptions options;
    options.Request = parser.Request();
    if (parser.IsSet(listen)) {
        options.ListenAddress = parser.Value(listen);
        // Checked here so that a host name is refused as a usage error: "::1" passes, "localhost"
        // does not. Listener would otherwise throw on it later, when the socket is set up.
        if (!IsNumericAddress(options.ListenAddress))
            FailUsage(QStringLiteral("--listen wants a numeric address, not '%1'").arg(options.ListenAddress));
    }
    if (parser.IsSet(cmdPort))
        options.CommandPort = parser.Port(cmdPort);
    if (parser.IsSet(camPort))
        options.CameraPort = parser.Port(camPort);
    if (parser.IsSet(raw)) {
        options.RawPath = parser.Value(raw);
        // An option can be given with an empty value, as in --raw "", which names no file.
        if (options.RawPath.isEmpty())
            FailUsage(QStringLiteral("--raw wants a file name"));
    }
    CameraSettings& camera = options.Camera;
    if (parser.IsSet(fps)) {
        bool ok = false;
        camera.Fps = parser.Value(fps).toDouble(&ok);
        if (!ok || !(camera.Fps > 0) || camera.Fps > MaxFps)
            FailUsage(QStringLiteral("--fps wants a number above 0 and at most %1, not '%2'").arg(MaxFps).arg(parser.Value(fps)));
    }
    if (parser.IsSet(size)) {
        // The anchors refuse anything around the two numbers, and five digits at most (99999) keep
        // toInt from overflowing.
        const auto match = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(parser.Value(size));
        // Text that does not match becomes QSize(), whose sides are -1, so the range test below
        // catches malformed and out-of-range sizes alike: "640" fails as -1 x -1, "5000x480" by
        // its width.
        camera.Size = match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
        if (camera.Size.width() < 16 || camera.Size.height() < 16 || camera.Size.width() > MaxSide ||
            camera.Size.height() > MaxSide)
            FailUsage(QStringLiteral("--size wants WxH with sides from 16 to %1, not '%2'").arg(MaxSide).arg(parser.Value(size)));
    }
    // Switches are assigned without an IsSet guard, so leaving one out sets false whatever the
    // struct's default is.
    camera.Pattern = parser.IsSet(pattern);
    camera.Chunked = parser.IsSet(chunked);
    if (parser.IsSet(digest)) {
        const QString credentials = parser.Value(digest);
        // Splits at the first colon, so a password may contain more of them: "user:a:b" gives the
        // user "user" and the password "a:b". "user:" is accepted with an empty password, while
        // ":a" (position 0) and text without a colon (-1) are refused.
        const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            FailUsage(QStringLiteral("--digest wants USER:PASS with a user name, not '%1'").arg(credentials));
        camera.DigestUser = credentials.left(colon).toUtf8();
        camera.DigestPassword = credentials.mid(colon + 1).toUtf8();
    }
    // This and the other fault options go into the camera's settings one by one and are not
    // checked against each other, so several can be given together.
    if (parser.IsSet(stallAfter))
        camera.StallAfter = parser.Seconds(stallAfter, false);
    if (parser.IsSet(closeAfter))
        camera.CloseAfter = parser.Count(closeAfter, 1);
    if (parser.IsSet(badFrameEvery))
        camera.BadFrameEvery = parser.Count(badFrameEvery, 1);
    if (parser.IsSet(goSilentAfter))
        camera.GoSilentAfter = parser.Seconds(goSilentAfter, false);
    camera.NoLength = parser.IsSet(noLength);
    camera.ErrorPage = parser.IsSet(errorPage);
    if (parser.IsSet(duration))
        options.Duration = parser.Seconds(duration, true);
    return options;
}

} // namespace simcar

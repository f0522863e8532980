// drovik-bench-narrow: the picture's age on the link it runs on (tests/shared/PictureAge.h):
// from the simulated car's camera writing a frame's last byte to the frame ready in the view's
// side of the stream, both in this process. Run it in a network namespace whose loopback is
// narrowed by tc (the report does, as root); on a plain loopback it measures the full link.
//
//   [--seconds S] [--warmup S] [--fps F] [--frame-bytes B] [--stamps] [--receive-buffer B]
//   [--no-jumps] [--trace] [--ffplay PROGRAM]
//       Prints "age_median_ms", "age_p99_ms", "frames_shown", "frames_written", "shown_fps",
//       "shown_fraction" (of the frames the camera made), "mean_frame_bytes", "connections" and
//       "jumps". --stamps: the camera stamps its parts; --receive-buffer and --no-jumps set the
//       stream client's levers by hand (a fixed receive buffer, no jumps to live); --trace
//       prints each frame's moment and age on stderr. --ffplay: then the same camera, for the
//       same times, read by that ffplay with its low-delay flags on the same link, its age
//       taken when it has decoded a frame (not when it shows it): "ffplay_age_median_ms",
//       "ffplay_age_p99_ms", "ffplay_frames_shown" (decoded), "ffplay_shown_fps",
//       "ffplay_connections", or "ffplay_error" with the reason it could not be measured.
#include "tests/shared/PictureAge.h"
#include "tests/shared/Quantile.h"

#include <QCoreApplication>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double DefaultSeconds = 20;
constexpr double DefaultWarmup = 3;
constexpr double MaxSeconds = 300;
constexpr double MaxFps = 240;
constexpr int MaxFrameBytes = 1024 * 1024;

void Put(const char* key, double value)
{
    std::printf("%s: %.4f\n", key, value);
    std::fflush(stdout);
}

[[noreturn]] void Usage(const char* message)
{
    std::fprintf(stderr, "drovik-bench-narrow: %s\n", message);
    std::exit(2);
}

double NumberAfter(const QStringList& args, const QString& name, double fallback, double low, double high)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return fallback;
    bool ok = false;
    const double value = at + 1 < args.size() ? args.at(at + 1).toDouble(&ok) : 0;
    if (!ok || value < low || value > high)
        Usage("a number out of range");
    return value;
}

std::chrono::milliseconds Ms(double seconds)
{
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    pictureage::Settings settings;
    const double seconds = NumberAfter(args, QStringLiteral("--seconds"), DefaultSeconds, 1, MaxSeconds);
    settings.Measured = Ms(seconds);
    settings.Warmup = Ms(NumberAfter(args, QStringLiteral("--warmup"), DefaultWarmup, 0, MaxSeconds));
    settings.Fps = NumberAfter(args, QStringLiteral("--fps"), settings.Fps, 1, MaxFps);
    settings.FrameBytes = int(NumberAfter(args, QStringLiteral("--frame-bytes"), settings.FrameBytes, 0, MaxFrameBytes));
    settings.Stamps = args.contains(QStringLiteral("--stamps"));
    if (args.contains(QStringLiteral("--receive-buffer")))
        settings.ReceiveBuffer = int(NumberAfter(args, QStringLiteral("--receive-buffer"), 0, 0, 16 * MaxFrameBytes));
    settings.JumpToLive = !args.contains(QStringLiteral("--no-jumps"));
    settings.Trace = args.contains(QStringLiteral("--trace"));

    const pictureage::Result result = pictureage::Measure(settings);
    const double shown = double(result.AgesMs.size());
    Put("age_median_ms", Quantile(result.AgesMs, 0.5));
    Put("age_p99_ms", Quantile(result.AgesMs, 0.99));
    Put("frames_shown", shown);
    Put("frames_written", double(result.Written));
    Put("shown_fps", shown / seconds);
    Put("shown_fraction", shown / (settings.Fps * seconds));
    Put("mean_frame_bytes", result.MeanFrameBytes);
    Put("connections", double(result.Connections));
    Put("jumps", double(result.Jumps));

    if (const qsizetype at = args.indexOf(QStringLiteral("--ffplay")); at >= 0) {
        if (at + 1 >= args.size())
            Usage("--ffplay needs a program");
        const pictureage::Result ffplay = pictureage::MeasureFfplay(settings, args.at(at + 1));
        if (!ffplay.Errors.isEmpty() || ffplay.AgesMs.empty()) {
            const QString why = ffplay.Errors.isEmpty() ? QStringLiteral("no frame decoded") : ffplay.Errors.join(u' ');
            std::printf("ffplay_error: %s\n", qPrintable(why.simplified()));
            return 0;
        }
        Put("ffplay_age_median_ms", Quantile(ffplay.AgesMs, 0.5));
        Put("ffplay_age_p99_ms", Quantile(ffplay.AgesMs, 0.99));
        Put("ffplay_frames_shown", double(ffplay.AgesMs.size()));
        Put("ffplay_shown_fps", double(ffplay.AgesMs.size()) / seconds);
        Put("ffplay_connections", double(ffplay.Connections));
    }
    return 0;
}

// drovik-bench-world: what one frame of the simulated car's world costs on one core, measured
// on the drawing thread's own CPU clock as the camera makes it: the render, the JPEG coding
// with libjpeg-turbo, and, beside them, Qt's JPEG writer on the same pictures.
//
//   --size WxH [--frames N]
//       Renders N frames of a car driving a circle through the cones (rendering as the camera
//       does, one after another on this thread), and prints "render_ms", "encode_ms",
//       "frame_ms" (median per frame), "frame_p99_ms", "qt_encode_ms" and "jpeg_kib" (mean).
#include "tests/shared/Quantile.h"
#include "tools/simcar/FrameSource.h"
#include "tools/simcar/JpegEncoder.h"
#include "tools/simcar/World.h"
#include "tools/simcar/WorldRenderer.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace simcar;

constexpr int DefaultFrames = 600;     // 20 s of camera at 30 fps
constexpr int QtEncodeEvery = 10;      // Qt's writer on every tenth frame: it is the slow one
constexpr auto FramePeriod = std::chrono::microseconds(33333);

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

void Put(const char* key, double value)
{
    std::printf("%s: %.4f\n", key, value);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QSize size(640, 480);
    int frames = DefaultFrames;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--size") {
            const auto match = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(QString::fromLatin1(argv[i + 1]));
            if (match.hasMatch())
                size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
        } else if (key == "--frames")
            frames = std::max(1, std::atoi(argv[i + 1]));
    }

    // A car that drives a wide circle at full speed, so the ground and the cones move in every
    // frame, as they do while the operator drives.
    WorldModel world(WorldClock::time_point{});
    world.Apply(PackRec{ModeMove, 30, 100, 0, 0, 0, 0, false}, WorldClock::time_point{});
    WorldRenderer renderer(size);
    std::vector<double> render;
    std::vector<double> encode;
    std::vector<double> whole;
    std::vector<double> qtEncode;
    double bytes = 0;
    for (int n = 1; n <= frames; ++n) {
        const auto at = WorldClock::time_point{} + n * FramePeriod;
        world.AdvanceTo(at);
        WorldView view{world.CarPose(), world.Lights(), at, std::uint64_t(n)};
        const double t0 = ThreadCpuMs();
        const QImage& picture = renderer.Render(view, std::uint64_t(n));
        const double t1 = ThreadCpuMs();
        const QByteArray jpeg = EncodeJpegTurbo(picture, JpegQuality);
        const double t2 = ThreadCpuMs();
        render.push_back(t1 - t0);
        encode.push_back(t2 - t1);
        whole.push_back(t2 - t0);
        bytes += double(jpeg.size());
        if (n % QtEncodeEvery == 0) {
            const double t3 = ThreadCpuMs();
            const QByteArray viaQt = EncodeJpeg(picture, JpegQuality);
            qtEncode.push_back(ThreadCpuMs() - t3);
            if (viaQt.isEmpty())
                return 1;
        }
        if (jpeg.isEmpty()) {
            std::fprintf(stderr, "libjpeg-turbo coded no frame\n");
            return 1;
        }
    }
    Put("frames", frames);
    Put("render_ms", Quantile(render, 0.5));
    Put("encode_ms", Quantile(encode, 0.5));
    Put("frame_ms", Quantile(whole, 0.5));
    Put("frame_p99_ms", Quantile(whole, 0.99));
    Put("qt_encode_ms", Quantile(qtEncode, 0.5));
    Put("jpeg_kib", bytes / frames / 1024);
    return 0;
}

// drovik-bench-jpegfloor [--view WxH] FILE...: the floor under any JPEG viewer's cost per frame.
// Decodes the given JPEG files in full with libjpeg-turbo, in this process and on one thread,
// round after round until at least MinCpuSeconds of CPU time have gone, and prints
//   ms_per_frame: the process's CPU time per decoded frame
//   frames: how many decodes that took
//   faults_per_frame: the page faults per decoded frame (memory the decode maps in afresh; a
//       count that, unlike the time, no other load on the machine changes)
// Output pixels are 4-byte BGRX, the layout Qt's own JPEG reader asks libjpeg-turbo for.
// With --view, the rounds alternate with the camera view's own decode of the same files
// (FramePicture: the left half at its size in a view box of W x H device pixels), which prints
//   view_ms_per_frame, view_frames, view_faults_per_frame, view_size: the same for the view's
//       decode, and its picture
// CPU time is the whole process's: Qt spreads the painting of larger images over threads of its
// own, and that work is part of the view's cost.
#include <algorithm>
#include <cstdio>
#include <csetjmp>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <jpeglib.h>

#include "camera/FramePicture.h"

#include <QByteArray>

namespace {

constexpr double MinCpuSeconds = 1.5;
constexpr int MaxRounds = 10000;

long long PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct ErrorExit {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

void OnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->Jump, 1);
}

// Decodes one image to its full size; false when libjpeg-turbo rejects it.
bool Decode(const std::vector<unsigned char>& jpeg, std::vector<unsigned char>& pixels)
{
    jpeg_decompress_struct info{};
    ErrorExit error{};
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = OnJpegError;
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
#ifdef JCS_EXTENSIONS
    info.out_color_space = JCS_EXT_BGRX;
#endif
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * std::size_t(info.output_components);
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    QSizeF viewBox;
    if (argc > 2 && std::string(argv[1]) == "--view") {
        int width = 0;
        int height = 0;
        if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
            std::fprintf(stderr, "drovik-bench-jpegfloor: --view needs WxH\n");
            return 2;
        }
        viewBox = QSizeF(width, height);
        first = 3;
    }
    std::vector<std::vector<unsigned char>> files;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (files.back().empty()) {
            std::fprintf(stderr, "drovik-bench-jpegfloor: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: drovik-bench-jpegfloor [--view WxH] FILE...\n");
        return 2;
    }
    std::vector<QByteArray> frames;
    for (const auto& jpeg : files)
        frames.emplace_back(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()));
    const bool view = !viewBox.isEmpty();

    std::vector<unsigned char> pixels;
    QSize viewSize;
    for (std::size_t i = 0; i < files.size(); ++i) { // warm the caches and the library
        if (!Decode(files[i], pixels)) {
            std::fprintf(stderr, "drovik-bench-jpegfloor: a file is no JPEG image\n");
            return 1;
        }
        if (view) {
            const std::optional<QImage> picture = FramePicture(frames[i], viewBox);
            if (!picture) {
                std::fprintf(stderr, "drovik-bench-jpegfloor: the view shows no picture of a file\n");
                return 1;
            }
            viewSize = picture->size();
        }
    }
    long long decoded = 0;
    long long viewDecoded = 0;
    double floorCpu = 0;
    double viewCpu = 0;
    long long floorFaults = 0;
    long long viewFaults = 0;
    for (int round = 0; round < MaxRounds && floorCpu < MinCpuSeconds; ++round) {
        double start = CpuSeconds();
        long long faults = PageFaults();
        for (const auto& jpeg : files) {
            Decode(jpeg, pixels);
            ++decoded;
        }
        floorCpu += CpuSeconds() - start;
        floorFaults += PageFaults() - faults;
        if (!view)
            continue;
        start = CpuSeconds();
        faults = PageFaults();
        for (const QByteArray& frame : frames) {
            const std::optional<QImage> picture = FramePicture(frame, viewBox);
            viewDecoded += picture.has_value();
        }
        viewCpu += CpuSeconds() - start;
        viewFaults += PageFaults() - faults;
    }
    std::printf("ms_per_frame: %.4f\nframes: %lld\nfaults_per_frame: %.2f\n", floorCpu / double(decoded) * 1000.0,
                decoded, double(floorFaults) / double(decoded));
    if (view)
        std::printf("view_ms_per_frame: %.4f\nview_frames: %lld\nview_faults_per_frame: %.2f\nview_size: %dx%d\n",
                    viewCpu / double(std::max(1LL, viewDecoded)) * 1000.0, viewDecoded,
                    double(viewFaults) / double(std::max(1LL, viewDecoded)), viewSize.width(), viewSize.height());
    return 0;
}

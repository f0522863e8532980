// drovik-bench-jpegfloor FILE...: the floor under any JPEG viewer's cost per frame. Decodes the
// given JPEG files in full with libjpeg-turbo, in this process and on one thread, round after
// round until at least MinCpuSeconds of CPU time have gone, and prints
//   ms_per_frame: the thread's CPU time per decoded frame
//   frames: how many decodes that took
// Output pixels are 4-byte BGRX, the layout Qt's own JPEG reader asks libjpeg-turbo for.
#include <cstdio>
#include <csetjmp>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr double MinCpuSeconds = 1.5;
constexpr int MaxRounds = 10000;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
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
    std::vector<std::vector<unsigned char>> files;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (files.back().empty()) {
            std::fprintf(stderr, "drovik-bench-jpegfloor: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: drovik-bench-jpegfloor FILE...\n");
        return 2;
    }
    std::vector<unsigned char> pixels;
    for (const auto& jpeg : files) // warm the caches and the library
        if (!Decode(jpeg, pixels)) {
            std::fprintf(stderr, "drovik-bench-jpegfloor: a file is no JPEG image\n");
            return 1;
        }
    long long decoded = 0;
    const double start = ThreadCpuSeconds();
    for (int round = 0; round < MaxRounds && ThreadCpuSeconds() - start < MinCpuSeconds; ++round)
        for (const auto& jpeg : files) {
            Decode(jpeg, pixels);
            ++decoded;
        }
    const double cpu = ThreadCpuSeconds() - start;
    std::printf("ms_per_frame: %.4f\nframes: %lld\n", cpu / double(decoded) * 1000.0, decoded);
    return 0;
}

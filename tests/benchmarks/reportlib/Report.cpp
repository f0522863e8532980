// drovik-bench-report: Drovik's performance figures, measured side by side in one run, printed
// one per line as "figure: value". It runs the programs beside it, each in a process of its
// own and each bounded in time: the loopback camera (drovik-bench-mjpeg), the measured window
// (drovik-bench-harness), ffmpeg on the same stream, the libjpeg-turbo floor
// (drovik-bench-jpegfloor), the simulated car's world (drovik-bench-world, and
// drovik-bench-picture for stick to picture), and the picture's age on a narrow link
// (drovik-bench-narrow, in a network namespace of its own), and how long the link holds the
// window's event loop (drovik-bench-linkhold). It only measures and prints; a part that cannot
// run prints why.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The parts of the report build command lines for the sibling programs, run them through Child,
// read the "key: value" lines those programs leave in temporary files and turn them into printed
// figures. main locates the tools, writes one folder of JPEG frames per stream size, then runs the
// parts one after another; the folders must exist before a Camera serves them or JpegFloor decodes
// them. A missing number travels as NaN and is printed as n/a, so a failed part does not stop the
// next one. Child and the signal handler share LiveChildren, through which an interrupt ends what
// is still running.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Text() is more than a label: "640x480" is also the name of the frame folder inside the work
// folder and the form in which sizes are passed to the bench programs. WriteFrames, Camera and
// JpegFloor find the same folder only because they all build its name here.
struct Size {
    int Width;
    int Height;
    std::string Text() const { return std::to_string(Width) + "x" + std::to_string(Height); }
};

constexpr Size Sizes[] = {{640, 480}, {1280, 720}};
constexpr Size StreamingSize = {1280, 720}; // the stream that plays beside the sticks and the memory figure
constexpr Size ViewBox = {489, 233};        // the camera view (LayoutCam) in the window at its designed size
// At 30 fps the 30 warm-up frames take 1 s and the 300 measured ones 10 s, so a change here also
// changes how long the throttled runs last and the time limits derived from them.
constexpr int Fps = 30;
constexpr int WarmupFrames = 30;
constexpr int MeasuredFrames = 300;         // 10 s at 30 fps
constexpr int FfmpegShortFrames = 30;       // the run whose cost is taken off as start-up
// For the unthrottled run the time ends the measurement: MaxRate pairs these seconds with a frame
// count of a million.
constexpr double UnthrottledSeconds = 4;
constexpr int FfmpegUnthrottledFrames = 900;
constexpr int StickSamples = 300;
// RestSamples times RestMs is the bulk of the pad measurement: 200 samples of 2 s are at least 400
// s for each of the runs from rest.
constexpr int RestSamples = 200;             // pushes and presses from rest, each after RestMs untouched
constexpr int RestMs = 2000;
constexpr int IdleSeconds = 10;
// The sticks' pacing period (PacingInterval): a move is sent at the next tick of the pacing
// timer, which the move itself arms when it is idle, so a move's delay cannot be below it. It is
// the floor of the stick figures, as the full decode is the floor of the camera's.
constexpr double PacingMs = 10;
// The last of these runs also streams, so the start-up median rests on all five but the streaming
// memory figure on one.
constexpr int StartupRuns = 5;
// With more than one round the parts of CostPerFrame alternate, so a burst of other load is less
// likely to fall on all the runs of one program.
constexpr int Rounds = 2;                    // of each CPU-per-frame measurement

// The children running at the moment, for an interrupted report to end them: plain atomic slots,
// so that the signal handler may read them.
std::array<std::atomic<pid_t>, 8> LiveChildren{};

// Claims the first slot that holds 0. The compare-and-exchange changes a slot only if it is still
// empty, and on failure it overwrites its first argument, which is why that is set back to 0 for
// each slot. There are eight slots; PadDelays, with six children at once, comes closest to filling
// them.
void Track(pid_t pid)
{
    for (auto& slot : LiveChildren) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid))
            return;
    }
}

// Clears the slot that holds this pid. It must run once the child has been reaped, because the
// system may then give the number to another process, which the signal handler must not kill.
void Untrack(pid_t pid)
{
    for (auto& slot : LiveChildren) {
        pid_t mine = pid;
        slot.compare_exchange_strong(mine, 0);
    }
}

// Runs inside a signal handler, so it keeps to lock-free loads, kill and _Exit, and allocates or
// prints nothing. SIGKILL is used because there is no time to wait for an orderly end here.
void StopAllChildren(int)
{
    for (const auto& slot : LiveChildren)
        if (const pid_t pid = slot.load(); pid > 0)
            ::kill(pid, SIGKILL);
    // _Exit skips destructors and buffered output, neither of which may run in a handler. 130 is
    // the shell's convention for an end by SIGINT (128 + 2), and it is returned for SIGTERM as
    // well.
    std::_Exit(130);
}

// The flush after each line lets a reader of a pipe or file see a figure as soon as it is
// measured, and keeps the figures already printed when the signal handler leaves through _Exit,
// which flushes nothing.
void Print(const std::string& figure, const std::string& value)
{
    std::printf("%s: %s\n", figure.c_str(), value.c_str());
    std::fflush(stdout);
}

// NaN and infinity become "n/a" here, which is how a missing key reaches the reader without each
// caller testing for it. Fixed(2.345, 1) gives "2.3".
std::string Fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Small values keep three decimals because differences of microseconds matter there: 3.2 is
// printed as "3.200 ms", 12.34 as "12.3 ms". Negative values fall under 10 and keep three decimals
// too.
std::string Ms(double value)
{
    return Fixed(value, value < 10 ? 3 : 1) + " ms";
}

// A zero, negative or NaN divisor fails b > 0, so the result is "n/a" rather than an infinite
// ratio. Ratio(6, 4) gives "1.50x".
std::string Ratio(double a, double b)
{
    return b > 0 && std::isfinite(a) && std::isfinite(b) ? Fixed(a / b, 2) + "x" : "n/a";
}

// CLOCK_MONOTONIC is one clock for the whole system, so a value taken here can be compared with
// one taken in a child process. StartupAndMemory passes it on for that purpose.
std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A file that cannot be opened reads as an empty string; callers then find no keys in it instead
// of getting an error.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "key: value" lines.
std::map<std::string, std::string> Keys(const std::string& text)
{
    // Splits at the first ": ", so a value may contain further colons; lines without the separator
    // are dropped. When a key occurs twice the later line wins. "port: 40123" becomes the key
    // "port" with the value "40123".
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const auto colon = line.find(": "); colon != std::string::npos)
            keys[line.substr(0, colon)] = line.substr(colon + 2);
    return keys;
}

// A missing key gives NaN, which the arithmetic of the callers carries through to the printed n/a.
// atof reads the leading number and gives 0 for text that is not a number, so only absence counts
// as missing.
double Number(const std::map<std::string, std::string>& keys, const std::string& key)
{
    const auto it = keys.find(key);
    return it == keys.end() ? std::nan("") : std::atof(it->second.c_str());
}

// ---- Child processes ----

struct Finished {
    bool Ok = false;       // ended by itself with status 0
    bool TimedOut = false;
    // Comes from the rusage that wait4 hands over for this one child, so children that run at the
    // same time or ran earlier add nothing to it.
    double CpuSeconds = 0; // user + system, all of its threads
    std::string Out;
    std::string Err;
};

// One child process, started by the constructor and reaped at the latest by the destructor. Its
// output goes to files in the work folder rather than to pipes, so it cannot block on a full pipe
// while nobody reads, and Camera can look at the output while the child still runs. It is not
// copyable, since two owners would wait for and signal the same pid.
class Child {
public:
    // The initialisers depend on the order of the member declarations: FOut comes first and raises
    // Serial, FErr then reuses the new value. The first child writes out-1 and err-1. No two
    // children share a file, even when they run side by side.
    Child(const std::vector<std::string>& argv, const fs::path& work, const std::vector<std::string>& env = {})
        : FOut(work / ("out-" + std::to_string(++Serial))), FErr(work / ("err-" + std::to_string(Serial)))
    {
        // The given settings come first, followed by those inherited entries whose name is not
        // among them. With QT_QPA_PLATFORM=offscreen in env, a QT_QPA_PLATFORM of the user's
        // session is left out, so the child does not see two values for one name.
        std::vector<std::string> environment = env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            // rfind with position 0 tests for a prefix, and the "=" in it stops PATH from matching
            // a setting such as PATHEXT=.
            if (std::none_of(env.begin(), env.end(), [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; }))
                environment.push_back(entry);
        }
        // posix_spawn takes arrays of char pointers closed by a null pointer. The pointers refer
        // to the strings in argv and environment, which must stay unchanged until the spawn call
        // has returned.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input reads from /dev/null, so a program that looks for input gets an end of
        // file at once instead of waiting at the terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Unlike posix_spawnp this does no search on PATH, so argv[0] has to be a path. After a
        // failure the pid is not defined, hence the explicit -1, which Started, Wait and Stop all
        // read as "no child".
        if (posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (FPid > 0)
            Track(FPid);
    }
    // Makes each early return in the parts end its children too: a Child going out of scope stops
    // a process that still runs.
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Tells whether a process was spawned and not yet waited for. It does not look at whether the
    // process is still alive: the pid stays set until Wait or Stop has reaped it.
    bool Started() const { return FPid > 0; }
    // May be called while the child runs and then gives what it has written so far.
    std::string Out() const { return ReadFile(FOut); }

    // Waits for the end; past the time limit, ends the child (SIGTERM, then SIGKILL).
    Finished Wait(std::chrono::milliseconds limit)
    {
        // Can be used once per child, as Forget clears the pid at the end; a second call reports
        // "could not start". With the grace period in End the call can last about 3 s longer than
        // the limit.
        Finished result;
        if (FPid <= 0) {
            result.Err = "could not start";
            return result;
        }
        const auto deadline = Clock::now() + limit;
        int status = 0;
        rusage usage{};
        pid_t done = 0;
        // With WNOHANG wait4 returns 0 as long as the child runs, its pid once it has ended, and a
        // negative value on error; the last two leave the loop. The 10 ms pause keeps the waiting
        // report from taking CPU time from what it measures.
        while ((done = ::wait4(FPid, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // Still running at the deadline. The child counts as timed out even if it then exits with
        // status 0 on SIGTERM, because Ok below also needs TimedOut to be false.
        if (done == 0) {
            result.TimedOut = true;
            End(status, usage);
        }
        // The child has been reaped by now, so its pid must neither be signalled nor waited for
        // again.
        Forget();
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
        // A child killed by a signal has no exit status, so WIFEXITED has to be tested before
        // WEXITSTATUS is read.
        result.Ok = !result.TimedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        result.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        result.Out = ReadFile(FOut);
        result.Err = ReadFile(FErr);
        return result;
    }

    // Ends the child now if it still runs.
    void Stop()
    {
        if (FPid <= 0)
            return;
        int status = 0;
        rusage usage{};
        // This call also reaps a child that ended by itself, which would otherwise stay behind as
        // a zombie. A return of 0 means that it still runs and has to be ended.
        if (::wait4(FPid, &status, WNOHANG, &usage) == 0)
            End(status, usage);
        Forget();
    }

private:
    // Gives the child 3 s to finish on SIGTERM before SIGKILL. Either way the child is reaped on
    // return, and status and usage are filled in for Wait.
    void End(int& status, rusage& usage)
    {
        ::kill(FPid, SIGTERM);
        const auto deadline = Clock::now() + 3s;
        pid_t done = 0;
        while ((done = ::wait4(FPid, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // SIGKILL cannot be caught or ignored, so the wait that follows may block without a limit
        // of its own.
        if (done == 0) {
            ::kill(FPid, SIGKILL);
            ::wait4(FPid, &status, 0, &usage);
        }
    }

    void Forget()
    {
        Untrack(FPid);
        FPid = -1;
    }

    // Shared by all children so that file names are unique within a run. It is a plain int, so
    // children must be created from one thread, as they are here.
    static inline int Serial = 0;
    fs::path FOut;
    fs::path FErr;
    pid_t FPid = -1;
};

// What main finds out once and hands to all the parts: the folder of the sibling programs, the
// work folder, and which optional tools exist. An empty Ffmpeg or Ffprobe, or Floor being false,
// makes the parts leave out or mark as n/a what depends on it.
struct Tools {
    fs::path Bin;
    fs::path Work;
    std::string Ffmpeg;
    std::string Ffprobe;
    bool Floor = false;

    std::string Program(const char* name) const { return (Bin / name).string(); }
};

// A loopback camera with the frames of one size; empty when it did not come up.
class Camera {
public:
    // Starts the server and returns once it has printed its port, or after 10 s without one. The
    // caller has to test Url() for being empty. The server lives as long as this object, so a
    // Camera must be declared before the client that reads from it: locals are destroyed in
    // reverse order, which ends the client first.
    Camera(const Tools& tools, const Size& size, double fps, long long frames, double seconds)
        : FServer({tools.Program("drovik-bench-mjpeg"), "--from", (tools.Work / size.Text()).string(), "--fps",
                   Fixed(fps, 0), "--frames", std::to_string(frames), "--duration", Fixed(seconds, 0)},
                  tools.Work)
    {
        const auto deadline = Clock::now() + 10s;
        // Started() stays true after an early end of the server, so in that case the loop runs to
        // its deadline; it skips the wait only when the spawn itself failed.
        while (FServer.Started() && Clock::now() < deadline) {
            // The server's output file is read afresh on each turn, until the line with the key
            // "port" is in it.
            if (const auto keys = Keys(FServer.Out()); keys.count("port")) {
                FUrl = "http://127.0.0.1:" + keys.at("port") + "/";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    const std::string& Url() const { return FUrl; }

private:
    Child FServer;
    std::string FUrl;
};

std::string FirstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "no output" : line;
}

// Why a child failed: its last words.
std::string Why(const Finished& run)
{
    if (run.TimedOut)
        return "timed out";
    // Trailing line ends are cut first, as the last line would otherwise be empty. A carriage
    // return also counts as a line end, since ffmpeg overwrites its progress line with it.
    // "opening\nno such file\n" gives "no such file".
    std::string text = run.Err;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto from = text.find_last_of("\r\n");
    return text.empty() ? "no output" : text.substr(from == std::string::npos ? 0 : from + 1);
}

void Failed(const std::string& figure, const Finished& run)
{
    Print(figure, "n/a (" + Why(run) + ")");
}

// ---- The parts of the report ----

std::string CpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    // The line has the form "model name : X" and the value begins two characters after the colon.
    // The first match is enough, as the file repeats the line for each core.
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

// Fills the folder named after the size with JPEG frames and prints what they are like. On false,
// main leaves the size out of the parts that depend on these frames.
bool WriteFrames(const Tools& tools, const Size& size)
{
    Child writer({tools.Program("drovik-bench-mjpeg"), "--write", (tools.Work / size.Text()).string(), "--size",
                  size.Text()},
                 tools.Work);
    const Finished run = writer.Wait(60s);
    if (!run.Ok) {
        Failed("frames " + size.Text(), run);
        return false;
    }
    const auto keys = Keys(run.Out);
    std::string format = "format unchecked (no ffprobe)";
    // Only the first frame is probed, on the footing that one writer made them all with the same
    // settings. Without ffprobe the text says that the format is unchecked. The chroma layout is
    // added for yuvj420p alone; another format is printed by its name.
    if (!tools.Ffprobe.empty()) {
        Child probe({tools.Ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=pix_fmt", "-of",
                     "csv=p=0", (tools.Work / size.Text() / "frame-000.jpg").string()},
                    tools.Work);
        const Finished probed = probe.Wait(20s);
        std::string pixFmt = FirstLine(probed.Out);
        format = pixFmt + (pixFmt == "yuvj420p" ? " (4:2:0)" : "");
    }
    Print("frames " + size.Text(), Fixed(Number(keys, "mean_bytes") / 1024.0, 1) + " KiB mean, " +
                                       Fixed(Number(keys, "frames"), 0) + " distinct, " + format + ", JPEG quality " +
                                       Fixed(Number(keys, "quality"), 0));
    return true;
}

// The camera path on a stream: the harness's keys, or nothing and why.
std::optional<std::map<std::string, std::string>> CameraPath(const Tools& tools, const Size& size, double fps,
                                                             int frames, double seconds, std::string& why)
{
    // A throttled stream is asked for 30 + 300 + 60 = 390 frames: the warm-up, the measured ones
    // and two spare seconds, so that it does not run dry before the harness is done. At fps 0,
    // which asks for an unthrottled stream, the billion frames are no real limit and the duration
    // ends it.
    const Camera camera(tools, size, fps, fps > 0 ? WarmupFrames + frames + 2 * Fps : 1'000'000'000,
                        seconds + 40);
    if (camera.Url().empty()) {
        why = "the loopback camera did not start";
        return std::nullopt;
    }
    Child harness({tools.Program("drovik-bench-harness"), "--mode", "cost", "--url", camera.Url(), "--warmup",
                   std::to_string(WarmupFrames), "--frames", std::to_string(frames), "--seconds", Fixed(seconds, 1)},
                  tools.Work, {"QT_QPA_PLATFORM=offscreen"});
    // The limit equals the camera's duration, for example 20 + 40 = 60 s for the throttled run.
    // The 40 s leave room for start-up and warm-up.
    const Finished run = harness.Wait(std::chrono::milliseconds(std::int64_t((seconds + 40) * 1000)));
    if (!run.Ok) {
        why = Why(run);
        return std::nullopt;
    }
    return Keys(run.Out);
}

// CpuSeconds and WallSeconds cover the whole process, start-up included. CostPerFrame takes the
// start-up off with a second, shorter run.
struct FfmpegRun {
    double CpuSeconds = 0;
    double Frames = 0;
    double WallSeconds = 0;
    std::string Input; // how ffmpeg took the stream: demuxer, codec, pixel format
};

// ffmpeg decoding the loopback stream to nothing, one decoding thread, as a user would run it.
std::optional<FfmpegRun> Ffmpeg(const Tools& tools, const Size& size, double fps, int frames, std::string& why)
{
    // ffmpeg gets no frame limit of its own; it stops when the camera has sent the given number of
    // frames and the stream ends. The length of the run is therefore set here.
    const Camera camera(tools, size, fps, frames, 60);
    if (camera.Url().empty()) {
        why = "the loopback camera did not start";
        return std::nullopt;
    }
    const auto start = Clock::now();
    // -threads 1 stands before -i, so it applies to the decoder of the input. The null output
    // drops the decoded frames, which leaves reading and decoding as the main cost.
    Child ffmpeg({tools.Ffmpeg, "-nostdin", "-hide_banner", "-threads", "1", "-i", camera.Url(), "-f", "null", "-"},
                 tools.Work);
    const Finished run = ffmpeg.Wait(60s);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // The last progress report carries the count of frames decoded.
    const std::regex frameCount(R"(frame=\s*(\d+))");
    double decoded = 0;
    // Walks through all the progress reports and keeps the last count, the one for the whole run.
    // It is the count ffmpeg reports rather than the number sent, so frames that never got decoded
    // do not lower the cost per frame.
    for (auto it = std::sregex_iterator(run.Err.begin(), run.Err.end(), frameCount); it != std::sregex_iterator(); ++it)
        decoded = std::atof((*it)[1].str().c_str());
    // A run without a single decoded frame counts as failed even with status 0, since the callers
    // divide by the count.
    if (!run.Ok || decoded <= 0) {
        why = Why(run);
        return std::nullopt;
    }
    std::string input = "not reported";
    std::smatch demuxer;
    std::smatch video;
    // A line such as "Input #0, mpjpeg, from ..." gives the demuxer, and "Video: mjpeg (Baseline),
    // yuvj420p(pc" gives the codec and the pixel format. The text is for the reader only; a failed
    // match leaves "not reported" and does not affect the measurement.
    if (std::regex_search(run.Err, demuxer, std::regex(R"(Input #0, (\w+),)")) &&
        std::regex_search(run.Err, video, std::regex(R"(Video: (.+?), (\w+)[(,])")))
        input = demuxer[1].str() + " demuxer, " + video[1].str() + ", " + video[2].str();
    return FfmpegRun{run.CpuSeconds, decoded, wall, input};
}

// libjpeg-turbo decoding the frames in full (the floor), and the camera view's own decode of
// the same frames for its box, in one process, round for round.
struct Decodes {
    // The fields start as NaN rather than 0, because the caller takes minima with fmin and a 0
    // from a failed run would win.
    double FloorMs = std::nan("");
    double ViewMs = std::nan("");
    double FloorFaults = std::nan("");
    double ViewFaults = std::nan("");
    std::string ViewSize;
};

Decodes JpegFloor(const Tools& tools, const Size& size)
{
    if (!tools.Floor)
        return {};
    std::vector<std::string> argv = {tools.Program("drovik-bench-jpegfloor"), "--view", ViewBox.Text()};
    for (const auto& entry : fs::directory_iterator(tools.Work / size.Text()))
        argv.push_back(entry.path().string());
    // A directory is listed in no fixed order, so the frames are sorted to be decoded in the same
    // sequence in each run. The first three entries, the program, --view and the box, have to stay
    // in front.
    std::sort(argv.begin() + 3, argv.end());
    Child floor(argv, tools.Work);
    const Finished run = floor.Wait(60s);
    if (!run.Ok)
        return {};
    const auto keys = Keys(run.Out);
    const auto view = keys.find("view_size");
    return {Number(keys, "ms_per_frame"), Number(keys, "view_ms_per_frame"), Number(keys, "faults_per_frame"),
            Number(keys, "view_faults_per_frame"), view == keys.end() ? "" : view->second};
}

// The machine is shared, so each measurement runs Rounds times, interleaved, and the lowest
// cost counts: what the other load added is least there.
void CostPerFrame(const Tools& tools, const Size& size)
{
    const std::string s = size.Text();
    const std::string at = s + " at " + std::to_string(Fps) + " fps";
    const std::string best = "; best of " + std::to_string(Rounds);
    using KeyMap = std::map<std::string, std::string>;
    // Of these the cheapest run is kept whole. The parts printed for the camera path therefore
    // come from the same run as its total and fit together, which separate minima would not
    // ensure.
    std::optional<KeyMap> path;
    std::optional<FfmpegRun> full;
    std::optional<FfmpegRun> brief;
    double floor = std::nan("");
    double viewDecode = std::nan("");
    double floorFaults = std::nan("");
    double viewFaults = std::nan("");
    std::string viewSize;
    std::string pathWhy;
    // Stays as it is when ffmpeg was not found, and then serves as the reason printed for the
    // missing figure.
    std::string ffmpegWhy = "no ffmpeg";
    const auto perFrame = [](const FfmpegRun& run) { return run.CpuSeconds / run.Frames; };
    for (int round = 0; round < Rounds; ++round) {
        // 300 / 30 + 10 gives the harness 20 s for 10 s of measured frames.
        if (auto keys = CameraPath(tools, size, Fps, MeasuredFrames, MeasuredFrames / double(Fps) + 10, pathWhy))
            if (!path || Number(*keys, "cpu_ms_per_frame") < Number(*path, "cpu_ms_per_frame"))
                path = std::move(keys);
        if (!tools.Ffmpeg.empty()) {
            if (auto run = Ffmpeg(tools, size, Fps, MeasuredFrames, ffmpegWhy))
                if (!full || perFrame(*run) < perFrame(*full))
                    full = std::move(run);
            // The short runs all ask for 30 frames, so their total CPU time is compared directly
            // instead of per frame.
            if (auto run = Ffmpeg(tools, size, Fps, FfmpegShortFrames, ffmpegWhy))
                if (!brief || run->CpuSeconds < brief->CpuSeconds)
                    brief = std::move(run);
        }
        const Decodes decodes = JpegFloor(tools, size);
        // Here each quantity takes its own minimum over the rounds, as the figures are printed as
        // independent measurements and not as parts of a sum.
        floor = std::fmin(floor, decodes.FloorMs); // fmin passes over a missing value
        viewDecode = std::fmin(viewDecode, decodes.ViewMs);
        floorFaults = std::fmin(floorFaults, decodes.FloorFaults);
        viewFaults = std::fmin(viewFaults, decodes.ViewFaults);
        if (!decodes.ViewSize.empty())
            viewSize = decodes.ViewSize;
    }

    // These stay NaN if their measurement failed, and the ratios at the end then print n/a by
    // themselves.
    double camera = std::nan("");
    const std::string pathFigure = "camera path CPU per frame " + at + " (worker, hand-over, decode, left half, repaint" + best + ")";
    if (path) {
        camera = Number(*path, "cpu_ms_per_frame");
        Print(pathFigure, Ms(camera));
        Print("camera path " + s + ", of which HandleFrame (UI thread: shows the picture decoded ahead)",
              Ms(Number(*path, "handleframe_ms_per_frame")));
        Print("camera path " + s + ", of which repaint, hand-over and event loop (UI thread)",
              Ms(Number(*path, "ui_rest_ms_per_frame")));
        Print("camera path " + s + ", of which stream worker (reads, decodes the left half ahead) and other threads",
              Ms(Number(*path, "other_threads_ms_per_frame")));
        Print("camera path " + s + " repaints of the view per frame", Fixed(Number(*path, "paints_per_frame"), 2));
        Print("camera path " + s + " page faults per frame (memory mapped in afresh; a count the load does not change)",
              Fixed(Number(*path, "faults_per_frame"), 2));
    } else
        Print(pathFigure, "n/a (" + pathWhy + ")");

    double ffmpegAll = std::nan("");
    double ffmpegMarginal = std::nan("");
    const std::string ffmpegFigure = "ffmpeg -threads 1 CPU per frame " + at;
    if (full) {
        Print("ffmpeg reads the " + s + " stream as", full->Input);
        // FfmpegRun holds seconds, the report prints milliseconds: 0.93 s over 300 frames are 3.1
        // ms per frame.
        ffmpegAll = perFrame(*full) * 1000;
        Print(ffmpegFigure + " (its rusage over the " + Fixed(full->Frames, 0) + " frames it decoded" + best + ")",
              Ms(ffmpegAll));
    } else
        Print(ffmpegFigure, "n/a (" + ffmpegWhy + ")");
    // The two runs must differ in decoded frames, as the difference is the divisor below; a long
    // run that was cut short could otherwise give a zero or negative one.
    if (full && brief && full->Frames > brief->Frames) {
        // The start-up is the same in both runs and drops out of the difference. With 0.93 s for
        // 300 frames and 0.12 s for 30, 0.81 s over 270 frames make 3 ms per frame, and the
        // start-up printed below is 930 - 3 * 300 = 30 ms.
        ffmpegMarginal = (full->CpuSeconds - brief->CpuSeconds) / (full->Frames - brief->Frames) * 1000;
        Print(ffmpegFigure + ", start-up excluded (" + Fixed(full->Frames, 0) + "-frame run less " +
                  Fixed(brief->Frames, 0) + "-frame run)",
              Ms(ffmpegMarginal));
        Print("ffmpeg -threads 1 start-up CPU " + s, Ms(full->CpuSeconds * 1000 - ffmpegMarginal * full->Frames));
    }

    Print("libjpeg-turbo full decode CPU per frame " + s + " (in-process, decode only: the floor" + best + ")",
          std::isfinite(floor) ? Ms(floor) : std::string("n/a (the floor program failed)"));
    Print("the view's decode alone CPU per frame " + s + " (left half at the drawn " + viewSize + " in the " +
              ViewBox.Text() + " view, in-process" + best + ")",
          std::isfinite(viewDecode) ? Ms(viewDecode) : std::string("n/a"));
    Print("the view's decode alone / libjpeg-turbo " + s, Ratio(viewDecode, floor));
    Print("page faults per frame " + s + ", libjpeg-turbo full decode / the view's decode alone",
          Fixed(floorFaults, 2) + " / " + Fixed(viewFaults, 2));
    Print("camera path / ffmpeg " + s, Ratio(camera, ffmpegAll));
    Print("camera path / ffmpeg " + s + ", ffmpeg start-up excluded", Ratio(camera, ffmpegMarginal));
    Print("camera path / libjpeg-turbo " + s, Ratio(camera, floor));
}

// Measures how many frames get through when the camera does not pace them. The fps of 0 is passed
// on to the camera, and the frame count of a million is meant to be out of reach within the 4 s.
void MaxRate(const Tools& tools, const Size& size)
{
    const std::string s = size.Text();
    const std::string figure = "camera path max frames per second " + s + ", unthrottled loopback stream";
    std::string why;
    if (const auto keys = CameraPath(tools, size, 0, 1'000'000, UnthrottledSeconds, why)) {
        Print(figure, Fixed(Number(*keys, "fps"), 1) + " fps");
        Print("camera path CPU per frame " + s + ", unthrottled", Ms(Number(*keys, "cpu_ms_per_frame")));
        Print("camera path " + s + " repaints of the view per frame, unthrottled",
              Fixed(Number(*keys, "paints_per_frame"), 2));
        Print("camera path " + s + " frames passed over (arrived while the view was busy) per frame shown, unthrottled",
              Fixed(Number(*keys, "skipped_per_frame"), 2));
    } else
        Print(figure, "n/a (" + why + ")");
    if (!tools.Ffmpeg.empty()) {
        const std::string ffmpegFigure = "ffmpeg -threads 1 max frames per second " + s + ", unthrottled loopback stream";
        // The rate is taken over the wall time of the whole process, so ffmpeg's start-up is in
        // it; the 900 frames spread it thinner than a short run would.
        if (const auto run = Ffmpeg(tools, size, 0, FfmpegUnthrottledFrames, why))
            Print(ffmpegFigure + " (" + Fixed(run->Frames, 0) + " frames over its whole run)",
                  Fixed(run->Frames / run->WallSeconds, 1) + " fps");
        else
            Print(ffmpegFigure, "n/a (" + why + ")");
    }
}

// A delay that the pacing period bounds from below, with what lies above it.
std::string AbovePacing(double ms)
{
    // The full delay and what exceeds the 10 ms period: 12.5 gives "12.5 ms (2.500 ms above the
    // pacing period)". The excess is what the program itself can influence.
    return Ms(ms) + " (" + Ms(ms - PacingMs) + " above the pacing period)";
}

const std::string PacingFloor = " (" + Fixed(PacingMs, 0) + " ms of it the pacing period: the floor)";

void StickDelays(const Tools& tools, bool streaming)
{
    const std::string when = streaming ? StreamingSize.Text() + " stream at " + std::to_string(Fps) + " fps playing" : "idle";
    const std::string figure = "stick move to wire median, " + when + PacingFloor;
    // An optional built with emplace, because a Camera can be neither copied nor moved. It is
    // declared ahead of the harness so that it outlives it.
    std::optional<Camera> camera;
    std::vector<std::string> argv = {tools.Program("drovik-bench-harness"), "--mode", "sticks", "--samples",
                                     std::to_string(StickSamples)};
    if (streaming) {
        // The camera is asked to last 120 s, longer than the 90 s the harness may take, so the
        // stream does not stop in the middle of the samples.
        camera.emplace(tools, StreamingSize, Fps, 1'000'000'000, 120);
        if (camera->Url().empty()) {
            Print(figure, "n/a (the loopback camera did not start)");
            return;
        }
        argv.insert(argv.end(), {"--url", camera->Url()});
    }
    Child harness(argv, tools.Work, {"QT_QPA_PLATFORM=offscreen"});
    const Finished run = harness.Wait(90s);
    if (!run.Ok) {
        Failed(figure, run);
        return;
    }
    const auto keys = Keys(run.Out);
    Print(figure, AbovePacing(Number(keys, "median_ms")));
    Print("stick move to wire 99th percentile, " + when + PacingFloor, AbovePacing(Number(keys, "p99_ms")));
    Print("stick move to wire samples, " + when,
          Fixed(Number(keys, "samples"), 0) + ", " + Fixed(Number(keys, "lost"), 0) + " lost" +
              (streaming ? ", stream shown at " + Fixed(Number(keys, "stream_fps"), 1) + " fps meanwhile" : ""));
}

// The game pad beside the mouse, through the pad's event path (woken by its device, here the
// virtual pad's pipe) and, labelled, through the polled path of a pad without a device: moves in
// motion, a push and a press from rest (2 s untouched), each timed until its record reaches the
// receiver. The runs from rest are sparse (one sample every 2 s or so): they run side by side,
// each in a process of its own, or they would take three quarters of an hour.
struct Delays {
    bool Ok = false;
    std::string Why;
    double Median = std::nan("");
    double P99 = std::nan("");
    double Samples = 0;
    double Lost = 0;
};

// For a failed run it sets just Ok and the reason; the numbers are then not to be used, which
// MedianP99 and Difference ensure by testing Ok first.
Delays ReadDelays(const Finished& run)
{
    Delays d;
    d.Ok = run.Ok;
    if (!run.Ok) {
        d.Why = Why(run);
        return d;
    }
    const auto keys = Keys(run.Out);
    d.Median = Number(keys, "median_ms");
    d.P99 = Number(keys, "p99_ms");
    d.Samples = Number(keys, "samples");
    d.Lost = Number(keys, "lost");
    return d;
}

std::string MedianP99(const Delays& d)
{
    if (!d.Ok)
        return "n/a (" + d.Why + ")";
    return Ms(d.Median) + " / " + Ms(d.P99) + " (" + Fixed(d.Samples, 0) + " samples, " + Fixed(d.Lost, 0) + " lost)";
}

// Positive means that the pad is slower. A negative number brings its own sign, so only the plus
// has to be added: 11.2 against 10.9 ms gives "+0.30 ms".
std::string Difference(const Delays& pad, const Delays& mouse)
{
    if (!pad.Ok || !mouse.Ok)
        return "n/a";
    const auto signedMs = [](double v) { return (v >= 0 ? "+" : "") + Fixed(v, 2) + " ms"; };
    return signedMs(pad.Median - mouse.Median) + " / " + signedMs(pad.P99 - mouse.P99);
}

void PadDelays(const Tools& tools)
{
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
    const auto harness = [&](std::vector<std::string> args) {
        args.insert(args.begin(), tools.Program("drovik-bench-harness"));
        return args;
    };
    const std::string motion = std::to_string(StickSamples);

    // In motion, one after the other: their samples are dense.
    const auto inMotion = [&](std::vector<std::string> args) {
        // The child is waited for before the lambda returns, so the three runs in motion do not
        // overlap and do not take CPU time from one another.
        Child child(harness(std::move(args)), tools.Work, env);
        return ReadDelays(child.Wait(120s));
    };
    const Delays mouseMoves = inMotion({"--mode", "sticks", "--samples", motion});
    const Delays padMoves = inMotion({"--mode", "pad", "--wake", "pipe", "--samples", motion});
    const Delays polledMoves = inMotion({"--mode", "pad", "--wake", "poll", "--samples", motion});

    // From rest, side by side.
    const std::string samples = std::to_string(RestSamples);
    const std::string rest = std::to_string(RestMs);
    // The process starts as soon as the Child is built, so the six calls below start all the runs
    // before the first Wait. They are held by pointer because a Child cannot be moved out of the
    // lambda.
    const auto fromRest = [&](const char* input, const char* what, const char* wake) {
        return std::make_unique<Child>(harness({"--mode", "rest", "--input", input, "--what", what, "--wake", wake,
                                                "--samples", samples, "--rest-ms", rest}),
                                       tools.Work, env);
    };
    auto mousePush = fromRest("mouse", "stick", "pipe");
    auto mouseClick = fromRest("mouse", "button", "pipe");
    auto padPush = fromRest("pad", "stick", "pipe");
    auto padPress = fromRest("pad", "button", "pipe");
    auto polledPush = fromRest("pad", "stick", "poll");
    auto polledPress = fromRest("pad", "button", "poll");
    // 200 * (2000 + 2500) + 60000 ms makes 960 s: the rest itself, up to 2.5 s more per sample,
    // and a minute for start-up. Each Wait counts the limit from its own call, but as the runs go
    // on side by side the later calls normally find their child finished.
    const auto limit = std::chrono::milliseconds(std::int64_t(RestSamples) * (RestMs + 2500) + 60'000);
    const Delays mouseFromRest = ReadDelays(mousePush->Wait(limit));
    const Delays mouseClickFromRest = ReadDelays(mouseClick->Wait(limit));
    const Delays padFromRest = ReadDelays(padPush->Wait(limit));
    const Delays padPressFromRest = ReadDelays(padPress->Wait(limit));
    const Delays polledFromRest = ReadDelays(polledPush->Wait(limit));
    const Delays polledPressFromRest = ReadDelays(polledPress->Wait(limit));

    // The figures are printed together after the last run, so that each pad line stands next to
    // the mouse line it is compared with.
    const std::string woken = ", woken by its device (median / 99th percentile)";
    Print("pad move to wire, idle" + woken + PacingFloor, MedianP99(padMoves));
    Print("mouse stick move to wire beside it", MedianP99(mouseMoves));
    Print("pad minus mouse, move to wire (median / 99th percentile)", Difference(padMoves, mouseMoves));
    Print("pad push from rest (" + rest + " ms untouched) to wire" + woken + PacingFloor, MedianP99(padFromRest));
    Print("mouse press on the stick from rest to wire beside it", MedianP99(mouseFromRest));
    Print("pad minus mouse, from rest (median / 99th percentile)", Difference(padFromRest, mouseFromRest));
    Print("pad press of A from rest to wire" + woken + " (20 ms of it the button's pause)", MedianP99(padPressFromRest));
    Print("mouse click on A from rest to wire beside it (from the release)", MedianP99(mouseClickFromRest));
    Print("pad minus mouse, A from rest (median / 99th percentile)", Difference(padPressFromRest, mouseClickFromRest));
    const std::string polled = ", polled pad (no device to watch: SDL's virtual pads, Windows; median / 99th percentile)";
    Print("pad move to wire" + polled, MedianP99(polledMoves));
    Print("pad push from rest to wire" + polled, MedianP99(polledFromRest));
    Print("pad press of A from rest to wire" + polled, MedianP99(polledPressFromRest));
}

// The idle program's CPU and wake-ups, without a pad and with a virtual pad plugged in and at
// rest, woken by its device and polled.
void IdleCpu(const Tools& tools)
{
    struct Case {
        const char* Label;
        std::vector<std::string> Args;
    };
    const Case cases[] = {{"no pad", {"--pad", "0"}},
                          {"a virtual pad at rest, woken by its device", {"--pad", "1", "--wake", "pipe"}},
                          {"a virtual pad at rest, polled (no device to watch)", {"--pad", "1", "--wake", "poll"}}};
    // A failed case prints its reason and the loop goes on, as the cases do not depend on one
    // another.
    for (const Case& c : cases) {
        const std::string when = std::to_string(IdleSeconds) + " s, window shown and active, " + c.Label;
        std::vector<std::string> argv = {tools.Program("drovik-bench-harness"), "--mode", "idle", "--seconds",
                                         std::to_string(IdleSeconds)};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        Child harness(argv, tools.Work, {"QT_QPA_PLATFORM=offscreen"});
        const Finished run = harness.Wait(std::chrono::seconds(IdleSeconds + 30));
        if (!run.Ok) {
            Failed("idle CPU over " + when, run);
            continue;
        }
        const auto keys = Keys(run.Out);
        Print("idle CPU over " + when, Ms(Number(keys, "cpu_ms")) + " (" + Fixed(Number(keys, "stat_ticks"), 0) +
                                           " ticks in /proc/PID/stat, " + Fixed(Number(keys, "wakeups"), 0) +
                                           " wake-ups of the process)");
        // The harness counts over the whole period, so 25 wake-ups in 10 s are printed as 2.5 a
        // second.
        Print(std::string("idle wake-ups a second of the UI thread, ") + c.Label,
              Fixed(Number(keys, "ui_wakeups") / IdleSeconds, 1));
    }
}

// ---- The simulated car's world ----

constexpr int WorldFrames = 600;      // 20 s of the car's camera at 30 fps
// With --fps these samples set the length of the run; a larger number has to fit in the 120 s that
// StickToPicture allows.
constexpr int PictureSamples = 300;

// What a frame of the car's world costs on one core: the goal is under 5 ms, so the car runs
// beside the controller on a laptop.
void WorldFrameCost(const Tools& tools)
{
    const Size size = Sizes[0];
    const std::string figure = "simulated car frame CPU " + size.Text() +
                               " on one core (render + libjpeg-turbo coding, median of " + std::to_string(WorldFrames) +
                               "; goal under 5 ms)";
    Child world({tools.Program("drovik-bench-world"), "--size", size.Text(), "--frames", std::to_string(WorldFrames)},
                tools.Work);
    const Finished run = world.Wait(60s);
    if (!run.Ok) {
        Failed(figure, run);
        return;
    }
    const auto keys = Keys(run.Out);
    Print(figure, Ms(Number(keys, "frame_ms")) + " (render " + Ms(Number(keys, "render_ms")) + ", coding " +
                      Ms(Number(keys, "encode_ms")) + "; 99th percentile " + Ms(Number(keys, "frame_p99_ms")) + "; " +
                      Fixed(Number(keys, "jpeg_kib"), 1) + " KiB a frame; Qt's JPEG writer on the same pictures " +
                      Ms(Number(keys, "qt_encode_ms")) + ")");
}

// From a throttle move in the window to the first picture painted whose caption names its
// record, with the parts it is made of, and the floor: the pacing period, half the car's frame
// interval (the mean wait for its next frame), and the camera path's own work at its medians.
void StickToPicture(const Tools& tools)
{
    const std::string at = "at " + std::to_string(Fps) + " fps";
    const std::string figure = "stick to picture median " + at +
                               " (a throttle move in the window to the first picture painted whose caption names its "
                               "record; the simulated car's world, offscreen, the real decode path)";
    Child picture({tools.Program("drovik-bench-picture"), "--samples", std::to_string(PictureSamples), "--fps",
                   std::to_string(Fps)},
                  tools.Work, {"QT_QPA_PLATFORM=offscreen"});
    const Finished run = picture.Wait(120s);
    if (!run.Ok) {
        Failed(figure, run);
        return;
    }
    const auto keys = Keys(run.Out);
    const double median = Number(keys, "median_ms");
    // A move falls at any moment between two frames of the car, so on average it waits half an
    // interval: 1000 / 30 / 2 = 16.7 ms.
    const double halfFrame = 1000.0 / Fps / 2;
    // The sum of steps that cannot be skipped. With medians of 3, 1 and 2 ms for render, transfer
    // and decode it is 10 + 16.7 + 6 = 32.7 ms, and a measured median of 36 ms is printed as
    // 1.10x. If one of the keys is missing, the floor and all that is derived from it print n/a.
    // The hand-over and paint are printed as a part but not counted in the floor.
    const double floor = PacingMs + halfFrame + Number(keys, "render_median_ms") + Number(keys, "transfer_median_ms") +
                         Number(keys, "decode_median_ms");
    Print(figure, Ms(median) + " (" + Ms(median - floor) + " above the floor, " + Ratio(median, floor) + ")");
    Print("stick to picture 99th percentile " + at, Ms(Number(keys, "p99_ms")));
    Print("stick to picture samples", Fixed(Number(keys, "samples"), 0) + ", " + Fixed(Number(keys, "lost"), 0) +
                                          " lost; pictures shown at " + Fixed(Number(keys, "frames_per_second"), 1) +
                                          " fps meanwhile");
    Print("stick to picture, part 1: stick to wire (median; 99th percentile)",
          Ms(Number(keys, "wire_median_ms")) + "; " + Ms(Number(keys, "wire_p99_ms")));
    Print("stick to picture, part 2: the car's frame interval, the wait for its next frame (median; a frame every " +
              Ms(1000.0 / Fps) + ")",
          Ms(Number(keys, "wait_median_ms")));
    Print("stick to picture, part 3: the camera path (medians: render and coding, transfer, decode for the view, "
          "hand-over and paint)",
          Ms(Number(keys, "render_median_ms")) + ", " + Ms(Number(keys, "transfer_median_ms")) + ", " +
              Ms(Number(keys, "decode_median_ms")) + ", " + Ms(Number(keys, "show_median_ms")));
    Print("stick to picture floor (pacing period " + Fixed(PacingMs, 0) + " ms + half a frame interval " +
              Ms(halfFrame) + " + render and coding + transfer + decode, their medians)",
          Ms(floor));
}

// Declared ahead of its definition further down, as the network parts need it to find unshare and
// ffplay.
std::string FindOnPath(const char* name);

constexpr int NarrowSeconds = 20;
constexpr int NarrowWarmup = 3;

// The picture's age (from the camera writing a frame's last byte to the frame ready for the
// view) at half the stream's bitrate: the simulated car's camera writing 30 frames of 72 KB a
// second (17 Mbit/s) whole, each with a blocking write, over a loopback that tc narrows to
// 8 Mbit/s in a network namespace of its own; beside it the same on the full loopback.
void NarrowLink(const Tools& tools)
{
    const std::string figure = "narrow link: picture age median at 8 Mbit/s for a 17 Mbit/s stream (the camera's "
                               "blocking write of a frame's last byte to the frame ready for the view, " +
                               std::to_string(NarrowSeconds) + " s after " + std::to_string(NarrowWarmup) +
                               " s; goal 250 ms)";
    // A network namespace gets its own loopback, so narrowing lo in it leaves the machine's own
    // untouched, and it disappears with its last process. Creating one this way needs root, hence
    // the test of the effective user.
    const std::string unshare = FindOnPath("unshare");
    if (::geteuid() != 0 || unshare.empty()) {
        Print(figure, "not measured: tc in a network namespace of its own needs root and unshare (util-linux)");
        return;
    }
    // ffplay reads the same camera on the same link after the view's side, in the same run.
    const std::string ffplay = FindOnPath("ffplay");
    // The arguments after the script become $0 and $1 of the shell, so the paths of the program
    // and of ffplay need no quoting inside the script. exec replaces the shell with the program,
    // so the signals that Child sends on a timeout reach the program itself. The steps are joined
    // by &&, so a setup that fails ends the run instead of measuring an unprepared link.
    const auto run = [&](const std::string& setup, bool withFfplay) {
        std::vector<std::string> command{unshare, "-n", "sh", "-c",
                                         "ip link set lo up && ip link set lo mtu 1500 && " + setup +
                                             "exec \"$0\" --seconds " + std::to_string(NarrowSeconds) + " --warmup " +
                                             std::to_string(NarrowWarmup) + (withFfplay ? " --ffplay \"$1\"" : ""),
                                         tools.Program("drovik-bench-narrow")};
        if (withFfplay)
            command.push_back(ffplay);
        // ip and tc often lie in the sbin folders, which a user's PATH may lack, so a fixed one is
        // set. ffplay was looked up on the caller's PATH beforehand and is passed as a path.
        Child narrow(command, tools.Work, {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
        // The second measurement with ffplay doubles the time: 2 * 23 + 60 = 106 s with it, 83 s
        // without.
        const int runs = withFfplay ? 2 : 1;
        return narrow.Wait(std::chrono::seconds(runs * (NarrowSeconds + NarrowWarmup) + 60));
    };
    // setup has to end in "&& " as it is pasted in front of exec. The MTU of 1500 set before it
    // keeps packets far below the bucket's 32 kb burst, which a packet of the loopback's usual
    // size would exceed.
    const Finished narrow =
        run("tc qdisc add dev lo root tbf rate 8mbit burst 32kb latency 1000ms && ", !ffplay.empty());
    if (!narrow.Ok) {
        Failed(figure, narrow);
        return;
    }
    const auto keys = Keys(narrow.Out);
    Print(figure, Ms(Number(keys, "age_median_ms")) + " (99th percentile " + Ms(Number(keys, "age_p99_ms")) +
                      ", goal 400 ms)");
    Print("narrow link: frames shown", Fixed(Number(keys, "shown_fps"), 1) + " a second, " +
                                           Fixed(100 * Number(keys, "shown_fraction"), 0) +
                                           "% of the camera's (goal at least 25%)");
    Print("narrow link: jumps to live", Fixed(Number(keys, "jumps"), 0) + " in " +
                                            std::to_string(NarrowSeconds + NarrowWarmup) + " s, " +
                                            Fixed(Number(keys, "connections"), 0) + " connections");
    const std::string ffplayFigure = "narrow link: ffplay's picture age on the same link, in the same run (its "
                                     "low-delay flags; from the camera's write of a frame's last byte to ffplay "
                                     "having decoded it, by its showinfo line: its decode time, not its screen time)";
    if (ffplay.empty()) {
        Print(ffplayFigure, "not measured: ffplay is not installed (Debian's ffmpeg package)");
    } else if (const auto error = keys.find("ffplay_error"); error != keys.end()) {
        // ffplay may fail while the view's own measurement succeeds, so its error comes as a key
        // of its own and costs only the ffplay lines.
        Print(ffplayFigure, "not measured: " + error->second);
    } else {
        const double ffplayMedian = Number(keys, "ffplay_age_median_ms");
        Print(ffplayFigure, Ms(ffplayMedian) + " (99th percentile " + Ms(Number(keys, "ffplay_age_p99_ms")) + "; " +
                                Fixed(Number(keys, "ffplay_shown_fps"), 1) + " frames decoded a second; " +
                                Fixed(Number(keys, "ffplay_connections"), 0) + " connection)");
        Print("narrow link: picture age median, the view's side against ffplay's (goal at most 0.3x)",
              Ratio(Number(keys, "age_median_ms"), ffplayMedian));
    }

    // The same program with an empty setup: the namespace and the MTU stay, only the rate limit is
    // missing, so the difference between the two ages comes from the narrow link. ffplay is left
    // out here.
    const Finished full = run("", false);
    if (!full.Ok) {
        Failed("full link: picture age median", full);
        return;
    }
    const auto fullKeys = Keys(full.Out);
    Print("full link: picture age median, the same measure (99th percentile; frames shown a second; jumps to live; "
          "connections)",
          Ms(Number(fullKeys, "age_median_ms")) + " (" + Ms(Number(fullKeys, "age_p99_ms")) + "; " +
              Fixed(Number(fullKeys, "shown_fps"), 1) + "; " + Fixed(Number(fullKeys, "jumps"), 0) + "; " +
              Fixed(Number(fullKeys, "connections"), 0) + ")");
}

constexpr int LinkHoldSeconds = 15;

// The longest the link holds the window's event loop: the largest interval of a 5 ms timer while
// a hand drags the stick (a new press each second), against a car that answers, one that does
// not, and a link whose packets are all lost for 5 s (in a network namespace of its own, as
// root). Goal: no frame held more than 50 ms.
void LinkHold(const Tools& tools)
{
    const std::string unshare = FindOnPath("unshare");
    const bool fade = ::geteuid() == 0 && !unshare.empty();
    std::vector<std::string> argv = {tools.Program("drovik-bench-linkhold"), "--seconds", std::to_string(LinkHoldSeconds)};
    // Without root or unshare the program runs directly and without --fade, so the other two cases
    // are still measured. With them the shell script passes its arguments on through "$@". argv[0]
    // is copied into the new list before the assignment replaces the old contents, so reading it
    // there is valid.
    if (fade)
        argv = {unshare, "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"", argv[0], "--seconds",
                std::to_string(LinkHoldSeconds), "--fade"};
    Child child(argv, tools.Work, {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    // Up to three cases of 15 s each and a minute to spare make 105 s.
    const Finished run = child.Wait(std::chrono::seconds(3 * LinkHoldSeconds + 60));
    const std::string figure = "window's event loop, longest gap while a hand drags the stick (a 5 ms timer's largest "
                               "interval; median / 99th percentile / largest; goal: under 50 ms)";
    if (!run.Ok) {
        Failed(figure, run);
        return;
    }
    const auto keys = Keys(run.Out);
    // The program prefixes its keys with the name of the case, for example answering_max_gap_ms. A
    // case is printed as not measured when it was marked as skipped or when its largest gap is
    // missing.
    const auto row = [&](const std::string& name, const std::string& what) {
        if (keys.count(name + "_skipped") || !keys.count(name + "_max_gap_ms")) {
            Print(figure + ", " + what, "not measured" + std::string(name == "fading" ? ": dropping packets needs root, "
                                                                                        "unshare -n and iptables"
                                                                                      : ""));
            return;
        }
        Print(figure + ", " + what, Ms(Number(keys, name + "_median_gap_ms")) + " / " +
                                        Ms(Number(keys, name + "_p99_gap_ms")) + " / " +
                                        Ms(Number(keys, name + "_max_gap_ms")) + " (longest press or move " +
                                        Ms(Number(keys, name + "_longest_input_ms")) + "; " +
                                        Fixed(Number(keys, name + "_presses"), 0) + " presses, " +
                                        Fixed(Number(keys, name + "_boxes"), 0) + " boxes, " +
                                        Fixed(Number(keys, name + "_records"), 0) + " records at the car)");
    };
    row("answering", "a car that answers");
    row("unanswered", "a car that does not answer (every press a connect that waits 3 s)");
    row("fading", "every packet lost for 5 s mid-drag");
}

// Takes the values by copy because it sorts them. An even count gives the mean of the middle two:
// {4, 1, 2, 3} gives 2.5, {3, 1, 2} gives 2. An empty list gives NaN, since there is no element to
// index.
double Median(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void StartupAndMemory(const Tools& tools)
{
    std::vector<double> startups;
    std::vector<double> beforeMain;
    std::vector<double> idle;
    std::map<std::string, std::string> streamingKeys;
    std::string failure;
    for (int i = 0; i < StartupRuns; ++i) {
        const bool streaming = i == StartupRuns - 1; // the last run also streams, for the memory figure
        std::optional<Camera> camera;
        std::vector<std::string> argv = {tools.Program("drovik-bench-harness"), "--mode", "startup"};
        if (streaming) {
            // The camera is up before the time stamp below is taken, so its own start does not
            // count towards the start-up. If it does not come up, the run goes on without a URL
            // and still yields its start-up figures.
            camera.emplace(tools, StreamingSize, Fps, 1'000'000'000, 60);
            if (!camera->Url().empty())
                argv.insert(argv.end(), {"--url", camera->Url()});
        }
        // The stamp is taken right before the spawn and handed over in the environment, so that
        // the harness can count from the process start and not just from its main.
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "DROVIK_BENCH_SPAWN_NS=" + std::to_string(MonotonicNs())};
        Child harness(argv, tools.Work, env);
        const Finished run = harness.Wait(30s);
        // A failed run is left out and the medians are taken over the rest; the labels therefore
        // print the number of values and not StartupRuns.
        if (!run.Ok) {
            failure = Why(run);
            continue;
        }
        const auto keys = Keys(run.Out);
        startups.push_back(Number(keys, "spawn_to_exposed_ms"));
        // Both times end at the first exposure, so their difference is what passed before main:
        // 180 ms from the spawn less 150 ms from main are 30 ms.
        beforeMain.push_back(Number(keys, "spawn_to_exposed_ms") - Number(keys, "main_to_exposed_ms"));
        idle.push_back(Number(keys, "rss_idle_kib"));
        if (streaming)
            streamingKeys = keys;
    }
    const std::string figure = "start-up to a shown window (process start to first exposure, painted; offscreen; median of " +
                               std::to_string(startups.size()) + ")";
    if (startups.empty()) {
        Print(figure, "n/a (" + failure + ")");
        return;
    }
    Print(figure, Ms(Median(startups)));
    Print("start-up, of which before main (loading the program and its libraries)", Ms(Median(beforeMain)));
    Print("resident memory idle (VmRSS, window shown, median of " + std::to_string(idle.size()) + ")",
          Fixed(Median(idle) / 1024, 1) + " MiB");
    const std::string streamingFigure = "resident memory while streaming " + StreamingSize.Text() + " at " +
                                        std::to_string(Fps) + " fps (VmRSS after 3 s)";
    // The key is there only if the last run succeeded and reported a streaming figure; otherwise
    // the reason of a failed run is printed, or that the camera did not start.
    if (streamingKeys.count("rss_streaming_kib")) {
        Print(streamingFigure, Fixed(Number(streamingKeys, "rss_streaming_kib") / 1024, 1) + " MiB (" +
                                   Fixed(Number(streamingKeys, "streamed_frames"), 0) + " frames shown, peak " +
                                   Fixed(Number(streamingKeys, "rss_peak_kib") / 1024, 1) + " MiB)");
    } else
        Print(streamingFigure, "n/a (" + (failure.empty() ? std::string("the loopback camera did not start") : failure) + ")");
}

// The machine is shared: what else ran while the report started.
std::string LoadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string one;
    std::string five;
    loadavg >> one >> five;
    return one.empty() ? "unknown" : one + " (1 min), " + five + " (5 min)";
}

// Gives the first executable match in the order of PATH, like a shell, or an empty string, which
// the callers take as "not installed". Empty entries of PATH, which by convention mean the current
// folder, are passed over.
std::string FindOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (const fs::path candidate = fs::path(dir) / name; !dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    return {};
}

} // namespace

int main(int, char**)
{
    // Installed before the first child is started, so that there is no moment at which an
    // interrupt would leave one running.
    std::signal(SIGINT, StopAllChildren);
    std::signal(SIGTERM, StopAllChildren);
    const auto begin = Clock::now();
    Tools tools;
    // The sibling programs are looked up beside the real executable, so the report can be started
    // from another folder or through a symbolic link.
    tools.Bin = fs::canonical("/proc/self/exe").parent_path();
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal.
    char work[] = "/tmp/drovik-report-XXXXXX";
    if (!::mkdtemp(work)) {
        std::fprintf(stderr, "drovik-bench-report: no temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    tools.Work = work;
    tools.Ffmpeg = FindOnPath("ffmpeg");
    tools.Ffprobe = FindOnPath("ffprobe");
    // Tested once up front, so that JpegFloor can return its missing values at once instead of
    // starting a program that is not there.
    tools.Floor = ::access(tools.Program("drovik-bench-jpegfloor").c_str(), X_OK) == 0;

    Print("machine", std::to_string(std::thread::hardware_concurrency()) + " cores, " + CpuModel());
    Print("load average at the start", LoadAverage());
    // Only sizes whose frames were written get here. If none was, the cost and rate parts are
    // passed over and the others still run.
    std::vector<Size> ready;
    for (const Size& size : Sizes)
        if (WriteFrames(tools, size))
            ready.push_back(size);
    for (const Size& size : ready)
        CostPerFrame(tools, size);
    for (const Size& size : ready)
        MaxRate(tools, size);
    StickDelays(tools, false);
    PadDelays(tools);
    IdleCpu(tools);
    // The streaming run needs the 1280x720 frames on disk for its camera. The sizes in the table
    // differ in width, so the width is enough to tell them apart.
    if (std::find_if(ready.begin(), ready.end(), [](const Size& s) { return s.Width == StreamingSize.Width; }) != ready.end())
        StickDelays(tools, true);
    WorldFrameCost(tools);
    StickToPicture(tools);
    NarrowLink(tools);
    LinkHold(tools);
    StartupAndMemory(tools);
    Print("report run time", Fixed(std::chrono::duration<double>(Clock::now() - begin).count(), 0) + " s");

    // All children are locals of the parts above and have ended by now, so nothing writes to the
    // folder any more. The overload with an error code keeps a failed removal from throwing after
    // the figures have been printed.
    std::error_code ignored;
    fs::remove_all(tools.Work, ignored);
    return 0;
}

#pragma once
// The picture's age through the view's side of the stream, measured in one process: the
// simulated car's camera (its test pattern coded ahead, each frame padded to a webcam's size and
// named in a JPEG comment) notes when each frame's blocking write returned, and a stream client
// set up as the camera view sets up its own (late frames passed over, the picture decoded on the
// worker) notes when it shows each frame. The age is the time between: from the camera writing a
// frame's last byte to the frame ready on the screen. On a link narrowed by tc (in a network
// namespace of its own) it shows what the link costs.
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

namespace pictureage {

struct Settings {
    double Fps = 30;
    int FrameBytes = 72 * 1024; // a 640x480 webcam picture at quality 75
    bool Stamps = false;        // the camera stamps its parts
    bool Chunked = false;       // in chunks of fixed sizes: each frame's tail waits for the next
    std::chrono::milliseconds Warmup{3000};
    std::chrono::milliseconds Measured{20000};
    // The stream client's levers set by hand: a fixed receive buffer, no jumps to live.
    std::optional<int> ReceiveBuffer;
    bool JumpToLive = true;
    // Each shown frame's moment (seconds from the start) and age, on stderr.
    bool Trace = false;
};

struct Result {
    std::vector<double> AgesMs; // one for each frame shown after the warm-up
    long Written = 0;           // frames the camera wrote meanwhile
    int Connections = 0;        // that the camera served, from the start
    int Jumps = 0;              // to live, from the start
    QStringList Errors;         // the stream client reported, from the start
    double MeanFrameBytes = 0;
};

// Runs the camera and the client on 127.0.0.1 for the warm-up and the measured time, with a
// Qt event loop (a QCoreApplication must exist), and returns what was seen.
Result Measure(const Settings& settings);

// The same camera read by ffplay (the program given) with its low-delay flags, in a window of
// the SDL's dummy driver: each frame's age is from the camera's write of its last byte to the
// line ffplay's showinfo filter writes once it has decoded it, matched by the frame's position
// in the stream. That is the decoder's time, not the screen's: ffplay shows the frame later
// still, by its own clock. Jumps stay 0; a start or an end of ffplay's own is in Errors.
Result MeasureFfplay(const Settings& settings, const QString& ffplay);

} // namespace pictureage

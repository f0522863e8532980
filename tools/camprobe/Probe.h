#pragma once
// One run of the probe: a stream decoder on the camera URL, every report printed as it comes
// with the time since the start, the frames tallied; after the set time the decoder is told to
// disconnect, the worker's end is awaited (bounded, with the event loop running) and the
// summary printed. The application's event loop then ends with the exit code.
#include "tools/camprobe/FrameTally.h"
#include "tools/camprobe/ProbeOptions.h"
#include "tools/camprobe/RepeatFold.h"

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class TMJPEGDecoder;
struct StreamLinkEvent;

class Probe {
public:
    // The longest wait for the worker's end after the stop. A stop wakes the worker's blocking
    // calls, so it normally ends at once.
    static constexpr int EndWaitMs = 10000;
    // Undecodable frames are printed one by one up to this many; the rest are only counted.
    static constexpr int UndecodableShown = 3;
    // How long a failed read's error waits for the link event that tells why.
    static constexpr double ReasonWaitSeconds = 0.5;

    explicit Probe(ProbeOptions options);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Connects the decoder and starts the clock. Call once, with the event loop about to run.
    void Start();
    // Ends the watching early (a signal, or the worker ended by itself); does nothing when the
    // probe is ending already.
    void Stop(const QString& why);

private:
    enum class Phase { Idle, Watching, Ending, Done };

    void Poll();
    void Finish(bool workerEnded);
    void Detach();
    void HandleFrame(const QByteArray& frame);
    void HandleState(const QString& state);
    void HandleError(const QString& text);
    // Prints the link events that came; an error held back is printed after its reason. With
    // mayHold, a held error whose reason has not come yet waits on (up to ReasonWaitSeconds).
    void TakeLinkEvents(bool mayHold = false);
    // A repeat is only counted (see RepeatFold), unless the event explains an error.
    void PrintLinkEvent(const StreamLinkEvent& event, bool explainsError = false);
    void Print(const QString& tag, const QString& text, double at = -1) const;
    // Prints a line that is news; a repeat in the same spell without frames is only counted.
    void Tell(const QString& tag, const QString& text, double at = -1);
    // Ends the spell: prints each line that came again, once, with its count.
    void TellRepeats();
    QString Hint() const;
    double Elapsed() const;

    ProbeOptions FOptions;
    std::shared_ptr<TMJPEGDecoder> FDecoder;
    QElapsedTimer FClock;
    std::chrono::steady_clock::time_point FStartTime; // the same moment as FClock's start
    QTimer FStopTimer;
    QTimer FPollTimer;
    FrameTally FTally;
    Phase FPhase = Phase::Idle;
    double FWatched = 0;  // seconds from the start to the stop
    double FEndBy = 0;    // the end of the wait for the worker, in seconds from the start
    bool FReached = false;   // the client opened a connection
    bool FStreaming = false; // the server's answer was taken as a stream
    bool FRefused = false;   // the server refused the credentials
    int FUndecodablePrinted = 0;
    int FConnections = 0;       // connections the client opened
    int FConnectFailures = 0;   // connection attempts that failed
    bool FEmptyPending = false; // an empty frame came; the state after it tells what it was
    QString FHost;              // the camera's host and port, as the URL names them
    int FPort = 0;
    RepeatFold FRepeats;        // the lines told since the last frame, and their repeats
    QString FLastFailure;       // why the last connection attempt failed
    QString FErrorStatus;       // the last answer with an error status

    // The client tells of a failed read (the server closed the connection under it) at once, in
    // its own words, and records the reason only on its next turn: the error waits here for it.
    struct HeldError {
        QString Text;
        double At = 0;
    };
    std::optional<HeldError> FHeldError;
    std::vector<StreamLinkEvent> FHeldEvents; // link events taken while an error is held
};

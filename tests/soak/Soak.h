#pragma once
// The soak: the real main window, in this process, against the simulated car for a long time.
//  1. streams the camera (30 fps, 640 x 480) with a stick drag every second;
//  2. switches the camera off and on again and again while it streams;
//  3. restarts the simulated car again and again.
// Then it looks whether anything piled up: memory, descriptors, threads, stream workers, and
// frames that reached the view while the camera was off.
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class TfrmMain;
class SimCarProcess;

struct SoakOptions {
    int StreamSeconds = 600;
    int Toggles = 500;
    int Restarts = 20;
    // Whether resident memory is held to its bound (sanitizers hold freed memory back).
    bool CheckResidentMemory = true;
};

class Soak {
public:
    // simCar: the drovik-simcar binary; workDir: a folder for its files.
    Soak(SoakOptions options, const QString& simCar, const QString& workDir);
    ~Soak();
    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

    // Runs every phase; true when every check held. Figures() and Failures() tell the rest.
    bool Run();

    const QList<QPair<QString, QString>>& Figures() const { return FFigures; }
    const QStringList& Failures() const { return FFailures; }

private:
    bool Start();
    void Stream(std::chrono::milliseconds duration);
    void Toggle(int index);
    void RestartCar(int index);
    void Finish(int descriptorsAtStart, int threadsAtStart);

    void CameraOn();
    void CameraOff();
    void Drag();
    void DragWhenDue();
    void ReportWhenDue();
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout);
    bool WaitForNewFrame(std::chrono::milliseconds timeout);
    bool WaitForRecordsAtCar(qint64 count, std::chrono::milliseconds timeout);

    void Figure(const QString& name, qint64 value);
    void Figure(const QString& name, const QString& value);
    bool Check(bool ok, const QString& failure);

    SoakOptions FOptions;
    std::unique_ptr<SimCarProcess> FCar;
    std::unique_ptr<TfrmMain> FWin;

    QElapsedTimer FClock;
    qint64 FFramesShown = 0;     // non-empty frames handed to the view while the camera was on
    qint64 FFramesAfterOff = 0;  // frames handed to the view, or pictures changed, while off
    qint64 FDrags = 0;
    qint64 FLastDragMs = -1000000;
    qint64 FLastReportMs = 0;
    int FCameraGeneration = 0;   // one per switch-on: frames of an older one count as after off
    bool FCameraOn = false;
    qint64 FPictureWhenOff = 0;  // the picture's key at the last switch-off
    int FMaxLiveWorkers = 0;
    int FErrorsOutsideRestarts = 0;
    int FErrorsDuringRestarts = 0;
    bool FRestarting = false;
    QString FFirstError;
    qint64 FRssWarm = -1;

    QList<QPair<QString, QString>> FFigures;
    QStringList FFailures;
};

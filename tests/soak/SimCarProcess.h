#pragma once
// The simulated car as a child process of the soak, on 127.0.0.1 with the car's real ports.
// It is always stopped: by Stop, by the destructor, by the death of the soak (the kernel sends
// it SIGTERM then) and, failing all of these, by its own --duration.
#include <QString>
#include <chrono>
#include <memory>

class QProcess;

class SimCarProcess {
public:
    // program: the drovik-simcar binary; workDir: where its command bytes and its log go.
    SimCarProcess(QString program, QString workDir, std::chrono::seconds lifetime);
    ~SimCarProcess();
    SimCarProcess(const SimCarProcess&) = delete;
    SimCarProcess& operator=(const SimCarProcess&) = delete;

    // Starts it and waits until it listens on both ports; false (with Failure() set) when it
    // does not within the time.
    bool Start(std::chrono::milliseconds timeout);
    // Asks it to end (SIGTERM) and waits; kills it when it does not end in time.
    void Stop();
    bool Running() const;

    // The command records the car has received over all its runs (its raw file, 29 bytes each).
    qint64 RecordsReceived() const;
    int Starts() const { return FStarts; }
    // Launches that found a port of the car still taken and were tried again.
    int PortBusyRetries() const { return FPortBusyRetries; }
    QString Failure() const { return FFailure; }

private:
    QString LogPath() const;
    // One launch; sets FFailure when it does not listen within the time. Returns its output.
    QString Launch(std::chrono::milliseconds timeout);

    QString FProgram;
    QString FWorkDir;
    std::chrono::seconds FLifetime;
    std::unique_ptr<QProcess> FProcess;
    int FStarts = 0;
    int FPortBusyRetries = 0;
    QString FFailure;
};

#pragma once
// A recorder of a camera stream worker's reports, for the tests of the worker.
#include "camera/MJPEGDecoderTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Collects a worker's reports on the UI thread, in order: "frame:<size>", "state:<code>",
// "message:<text>", "error:<text>"; the non-empty frames also whole.
struct ReportLog {
    QStringList Events;
    QList<QByteArray> Frames;
    bool Ended = false;
    std::function<void(const QString& event)> OnEvent; // runs after an event is recorded

    TStreamProc FrameProc();
    TStateProc StateProc();
    TMessageProc MessageProc();
    int Count(const QString& event) const { return int(Events.count(event)); }
    // The events from the first one equal to from (or from the start when from is empty).
    QStringList From(const QString& from) const;

private:
    void Add(const QString& event);
};

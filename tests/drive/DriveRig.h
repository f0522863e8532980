#pragma once
// A main window wired to a loopback record receiver (never the car's address), with the error
// box recorded and the settings kept in a temporary home. Flush() tells exactly which records
// the window sent since the last flush: it waits for the pacing timer to go idle, sends a marker
// record through the window's own Send and waits for it; everything before the marker on the
// one connection is what the window sent.
#include "link/TRCSocket.h"
#include "platform/widgets/Control.h"
#include "platform/core/Timer.h"
#include "platform/widgets/TrackBar.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QTest>
#include <memory>
#include <optional>
#include <vector>

class DriveRig {
public:
    enum class Link { Loopback, None };

    explicit DriveRig(Link link = Link::Loopback)
    {
        if (link == Link::Loopback) {
            Win.LinkSocket = std::make_unique<TRCSocket>();
            Win.LinkSocket->ip = QStringLiteral("127.0.0.1");
            Win.LinkSocket->port = Receiver.Port();
        }
    }

    // Shows the window (for input through Qt), with the setup panel hidden or not.
    bool Show(bool panelVisible = false)
    {
        Win.FrameSetup->setVisible(panelVisible);
        Win.show();
        return QTest::qWaitForWindowExposed(&Win);
    }

    void SetTrim(double trim) { Win.FrameSetup->TrackBarSteering->SetValue(trim); }
    void SetReverse(bool h, bool v)
    {
        Win.FrameSetup->cReverseH->setChecked(h);
        Win.FrameSetup->cReverseV->setChecked(v);
    }

    // The records sent since the last flush, or nothing when the marker did not arrive in time.
    std::optional<std::vector<PackRec>> Flush()
    {
        if (!WaitUntil([this] { return !Win.TimerMove->Enabled(); }))
            return std::nullopt;
        PackRec marker;
        marker.mode = MarkerMode;
        marker.data = ++FMarkers;
        Win.Send(marker, int(PackRecSize));
        const bool arrived = WaitUntil([&] {
            const auto records = Receiver.Records();
            return !records.empty() && records.back() == marker;
        });
        if (!arrived)
            return std::nullopt;
        const auto all = Receiver.Records();
        std::vector<PackRec> sent(all.begin() + qsizetype(FSeen), all.end() - 1);
        FSeen = all.size();
        return sent;
    }

    TempHome Home;
    ErrorRecorder Errors;
    RecordReceiver Receiver;
    TfrmMain Win;

private:
    static constexpr std::int32_t MarkerMode = -77; // no command uses it
    std::int32_t FMarkers = 0;
    std::size_t FSeen = 0;
};

// A move record as the car reads it.
inline PackRec MoveRecord(std::int32_t x, std::int32_t y, std::int32_t data = 0)
{
    PackRec r;
    r.mode = ModeMove;
    r.X = x;
    r.Y = y;
    r.data = data;
    return r;
}

// Records as text, so that a failed comparison shows every field of every record.
inline QString Describe(const PackRec& r)
{
    return QString::asprintf("{mode %d X %d Y %d data %d rgb %d %d %d bool %d}", r.mode, r.X, r.Y, r.data, r.r, r.g,
                             r.b, int(r.Bool));
}

inline QString Describe(const std::vector<PackRec>& records)
{
    QStringList parts;
    for (const PackRec& r : records)
        parts << Describe(r);
    return parts.join(QLatin1Char(' '));
}

// Compares the records that a flush found with the expected ones, failing the test on a miss.
#define DRIVE_FLUSH(rig, var)                                                                                          \
    const auto var##Opt = (rig).Flush();                                                                               \
    QVERIFY2(var##Opt, "the marker record did not arrive at the loopback receiver within 5 s");                       \
    const std::vector<PackRec>& var = *var##Opt

// Lets everything pending go out and forgets it.
#define DRIVE_SETTLE(rig) QVERIFY2((rig).Flush(), "the marker record did not arrive at the loopback receiver within 5 s")

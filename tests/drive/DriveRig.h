#pragma once
// A main window wired to a loopback record receiver (never the car's address), with the error
// box recorded and the settings kept in a temporary home. Flush() tells exactly which records
// the window sent since the last flush: it waits for the pacing timer to go idle, sends a marker
// record through the window's link and waits for it; everything before the marker on the one
// connection is what the window sent. The marker goes past the window's Send, so it neither
// starts nor ends an outage of the link. LinkToRefusingPort() makes the window's sends fail
// until LinkToReceiver() (both take effect at the next connect).
#include "link/TRCSocket.h"
#include "platform/widgets/Control.h"
#include "platform/core/Timer.h"
#include "platform/widgets/TrackBar.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/drive/Records.h"
#include "tests/shared/TestSupport.h"

#include <QCheckBox>
#include <QTest>
#include <memory>
#include <optional>
#include <vector>

// A port of 127.0.0.1 that refuses every connection at once: bound, never listening, and held
// for the object's life so that nothing else takes it.
using RefusingPort = LoopbackPort;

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

    void LinkToRefusingPort() { Win.LinkSocket->port = Refusing.Port(); }
    void LinkToReceiver() { Win.LinkSocket->port = Receiver.Port(); }

    // The records sent since the last flush, or nothing when the marker did not arrive in time.
    std::optional<std::vector<PackRec>> Flush()
    {
        if (!QTest::qWaitFor([this] { return !Win.TimerMove->Enabled(); }))
            return std::nullopt;
        PackRec marker;
        marker.mode = MarkerMode;
        marker.data = ++FMarkers;
        Win.LinkSocket->Send(marker, int(PackRecSize));
        const bool arrived = QTest::qWaitFor([&] {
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
    RefusingPort Refusing;
    TfrmMain Win;

private:
    static constexpr std::int32_t MarkerMode = -77; // no command uses it
    std::int32_t FMarkers = 0;
    std::size_t FSeen = 0;
};

// Compares the records that a flush found with the expected ones, failing the test on a miss.
#define DRIVE_FLUSH(rig, var)                                                                                          \
    const auto var##Opt = (rig).Flush();                                                                               \
    QVERIFY2(var##Opt, "the marker record did not arrive at the loopback receiver within 5 s");                       \
    const std::vector<PackRec>& var = *var##Opt

// Lets everything pending go out and forgets it.
#define DRIVE_SETTLE(rig) QVERIFY2((rig).Flush(), "the marker record did not arrive at the loopback receiver within 5 s")

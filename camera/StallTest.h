#pragma once
// The stall test: once no image has come for the stall time while images were flowing, the
// owner is told once ("no picture", until images or a good head come again). Freshness is a
// deadline, not a count of reads: the test is armed as the line client's wake, so whatever the
// connection does meanwhile (silent, trickling, in the middle of an image, a connect or the
// pause before one), the stall is reported when it falls due, and the wait goes on.
#include "camera/StreamPolicy.h"
#include "platform/core/LineClient.h"

#include <functional>

class StallTest {
public:
    // A stall report made from inside a blocking wait of the line client failed (a callback
    // threw, or the hand-over was cancelled). It ends the worker's loop as a failed report in a
    // turn does, not as a failed read.
    struct ReportFailed {};

    // report tells the owner; it runs on the thread that uses the client.
    StallTest(StreamPolicy& policy, LineClient& client, std::function<void()> report);
    StallTest(const StallTest&) = delete;
    StallTest& operator=(const StallTest&) = delete;

    // Reports the stall when the picture is stale by now.
    void Run();
    // Sets the client's wake to the moment the picture goes stale (never, while nothing flows).
    void Arm();

private:
    StreamPolicy& FPolicy;
    LineClient& FClient;
    std::function<void()> FReport;
};

/*
 * Drives the stall report from the line client's wake, using the policy's deadline.
 */
#include "camera/StallTest.h"

StallTest::StallTest(StreamPolicy& policy, LineClient& client, std::function<void()> report)
    : FPolicy(policy), FClient(client), FReport(std::move(report))
{
    FClient.OnWake = [this] {
        try {
            Run();
        } catch (...) {
            throw ReportFailed();
        }
    };
}

void StallTest::Run()
{
    if (FPolicy.Stale()) {
        // Cleared and re-armed before the report, so a report that throws is not made twice.
        FPolicy.SetFlowing(false);
        Arm();
        FReport();
    }
}

void StallTest::Arm()
{
    FClient.WakeAt = FPolicy.StaleAt();
}

#include "tools/simcar/LiveWorld.h"

namespace simcar {

LiveWorld::LiveWorld() : FModel(WorldClock::now()) {}

std::uint64_t LiveWorld::Apply(const PackBytes& bytes)
{
    const PackRec record = DecodePackRec(bytes.data());
    const std::lock_guard lock(FMutex);
    const std::uint64_t number = ++FReceived;
    if (FModel.Apply(record, WorldClock::now()))
        FLastApplied = number;
    return number;
}

WorldView LiveWorld::Now()
{
    const std::lock_guard lock(FMutex);
    // The clock is read under the lock, so a frame never goes back before a record applied.
    const auto now = WorldClock::now();
    FModel.AdvanceTo(now);
    return WorldView{FModel.CarPose(), FModel.Lights(), now, FLastApplied};
}

} // namespace simcar

#pragma once
// The world the running car lives in, shared by its two sides: the command receiver applies
// every record as it arrives, and the camera takes the car's state at each frame's time.
#include "tools/simcar/World.h"

#include <mutex>

namespace simcar {

// The car's state at one moment, as a frame shows it.
struct WorldView {
    Pose CarPose;
    CarLights Lights;
    WorldClock::time_point At;
    // The number of the last record the car applied: records are numbered from 1 in the order
    // they arrive, over every connection, usable or not. 0 before the first.
    std::uint64_t LastApplied = 0;
};

class LiveWorld {
public:
    LiveWorld();

    // A record that has just arrived. Returns its number.
    std::uint64_t Apply(const PackBytes& bytes);
    // The state now.
    WorldView Now();

private:
    std::mutex FMutex;
    WorldModel FModel; // guarded by FMutex
    std::uint64_t FReceived = 0;    // guarded
    std::uint64_t FLastApplied = 0; // guarded
};

} // namespace simcar

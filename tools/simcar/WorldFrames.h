#pragma once
// The camera's frames of the car's world: the car's state at the moment each frame is made,
// rendered and JPEG-coded with libjpeg-turbo.
#include "tools/simcar/FrameSource.h"
#include "tools/simcar/LiveWorld.h"

#include <QSize>

namespace simcar {

// The world must outlive the maker.
FrameMaker WorldFrames(QSize size, LiveWorld& world);

} // namespace simcar

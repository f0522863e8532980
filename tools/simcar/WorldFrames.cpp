#include "tools/simcar/WorldFrames.h"

#include "tools/simcar/JpegEncoder.h"
#include "tools/simcar/WorldRenderer.h"

#include <memory>

namespace simcar {

FrameMaker WorldFrames(QSize size, LiveWorld& world)
{
    // The maker is copied into the hub; the renderer's buffers go with it.
    auto renderer = std::make_shared<WorldRenderer>(size);
    return [renderer, &world](std::uint64_t number) {
        return EncodeJpegTurbo(renderer->Render(world.Now(), number), JpegQuality);
    };
}

} // namespace simcar

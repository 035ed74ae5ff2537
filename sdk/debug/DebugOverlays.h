#pragma once
// Puts the on-screen console and the frame-time overlay into a run, on an
// object that survives scene loads.
namespace engine {
class Runtime;
}

namespace KestruneSDK {

void AddDebugOverlays(engine::Runtime& runtime, bool console, bool fps);

}  // namespace KestruneSDK

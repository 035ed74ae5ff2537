#pragma once
// The ads on screen in a window run: the mediation SDK's ads and consent
// dialog, and the ad inspector (F2, or open at start), on an object that
// survives scene loads.
namespace engine {
class Runtime;
}

void AddAdOverlays(engine::Runtime& runtime, bool inspectorOpen);

/*
 * Gives a renderer its own material on first access and records particle plays.
 */
#include "engine/Rendering.h"

#include "engine/Runtime.h"

namespace engine {

Material& MeshRenderer::material() {
  // A replaced sharedMaterial no longer matches the weak reference, so it is copied afresh.
  const bool own = sharedMaterial && ownCopy_.material.lock() == sharedMaterial;
  if (!own) {
    sharedMaterial = sharedMaterial ? std::make_shared<Material>(*sharedMaterial) : std::make_shared<Material>();
    ownCopy_.material = sharedMaterial;
  }
  return *sharedMaterial;
}

void ParticleEffect::Play() {
  ++playCount_;
  lastPlay_ = runtime().time().time;
}

}  // namespace engine

#include "engine/Rendering.h"

#include "engine/Runtime.h"

namespace engine {

Material& MeshRenderer::material() {
  if (!ownCopy_) {
    sharedMaterial = sharedMaterial ? std::make_shared<Material>(*sharedMaterial) : std::make_shared<Material>();
    ownCopy_ = true;
  }
  return *sharedMaterial;
}

void ParticleEffect::Play() {
  ++playCount_;
  lastPlay_ = runtime().time().time;
}

}  // namespace engine

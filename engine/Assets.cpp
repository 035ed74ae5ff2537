/*
 * Keeps builders and finished content by name, turning a mesh builder into a mesh on the first
 * lookup and sharing that result afterwards.
 */
#include "engine/Assets.h"

#include <utility>

namespace engine {

void Assets::AddMesh(const std::string& name, std::function<MeshData()> build) {
  meshes_[name] = MeshEntry{std::move(build), nullptr};
}

std::shared_ptr<const MeshData> Assets::TryGetMesh(const std::string& name) {
  const auto found = meshes_.find(name);
  if (found == meshes_.end()) return nullptr;
  MeshEntry& entry = found->second;
  // An entry with an empty builder yields an empty mesh, not null; calling an empty std::function
  // would throw.
  if (!entry.built) entry.built = std::make_shared<const MeshData>(entry.build ? entry.build() : MeshData{});
  return entry.built;
}

void Assets::AddSprite(const std::string& name, Sprite sprite) {
  sprites_[name] = std::make_shared<const Sprite>(std::move(sprite));
}

const Sprite* Assets::TryGetSprite(const std::string& name) const {
  const auto found = sprites_.find(name);
  // The registry keeps ownership, so registering the name again can invalidate this pointer.
  return found == sprites_.end() ? nullptr : found->second.get();
}

}  // namespace engine

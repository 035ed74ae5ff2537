// The content registry and the game's use of it: meshes are built when a
// backend first asks, and everything the game scene names is registered.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/Assets.h"
#include "engine/Rendering.h"
#include "game/GameContent.h"
#include "support/GameFixture.h"

TEST(Assets, MeshesAreBuiltOnFirstUseOnceAndAgainWhenReplaced) {
  engine::Assets assets;
  int builds = 0;
  // Counts its own calls, which shows when the registry really builds.
  const auto triangle = [&builds] {
    ++builds;
    engine::MeshData mesh;
    mesh.vertices.resize(3);
    mesh.indices = {0, 1, 2};
    return mesh;
  };
  assets.AddMesh("tri", triangle);
  EXPECT_TRUE(assets.HasMesh("tri"));
  EXPECT_EQ(builds, 0);
  const auto first = assets.TryGetMesh("tri");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->indices.size(), 3u);
  // The same pointer and an unchanged count show that the second request reuses the built mesh.
  EXPECT_EQ(assets.TryGetMesh("tri"), first);
  EXPECT_EQ(builds, 1);

  // Adding under a used name discards the built mesh even though the builder is the same, so the
  // next request builds again.
  assets.AddMesh("tri", triangle);
  const auto second = assets.TryGetMesh("tri");
  EXPECT_NE(second, first);
  EXPECT_EQ(builds, 2);

  // Unknown names give null instead of an error. Meshes and sprites have separate names: "tri"
  // exists as a mesh but not as a sprite.
  EXPECT_EQ(assets.TryGetMesh("square"), nullptr);
  EXPECT_FALSE(assets.HasMesh("square"));
  EXPECT_EQ(assets.TryGetSprite("tri"), nullptr);
  assets.AddSprite("dot", {{{engine::SpriteLayer::Kind::Disc, {{0, 0}}, 0.5f, std::nullopt}}});
  ASSERT_NE(assets.TryGetSprite("dot"), nullptr);
  EXPECT_EQ(assets.TryGetSprite("dot")->layers.size(), 1u);
}

class GameContentScene : public GameFixture {
 protected:
  GameContentScene() : GameFixture(Sdk::Without) {}
};

TEST_F(GameContentScene, EveryMeshAndSpriteTheSceneNamesIsRegisteredAndWhole) {
  engine::Assets& assets = runtime.assets();
  int meshes = 0;
  int sprites = 0;
  for (engine::Object* object : runtime.Objects()) {
    for (const auto& component : object->components()) {
      if (auto* renderer = dynamic_cast<engine::MeshRenderer*>(component.get())) {
        const auto* material = renderer->sharedMaterial.get();
        // The material's mesh name takes precedence, and the renderer's own is used when there is
        // no material or its name is empty.
        const std::string name = material && !material->mesh.empty() ? material->mesh : renderer->mesh;
        // These two names are neither looked up in the registry nor counted.
        if (name == "cube" || name == "plane") continue;
        const auto mesh = assets.TryGetMesh(name);
        ASSERT_NE(mesh, nullptr) << object->name() << " names mesh '" << name << "'";
        ASSERT_FALSE(mesh->indices.empty()) << name;
        // An index must point at an existing vertex: with 3 vertices, 0 to 2 are valid and 3 is
        // not.
        for (auto index : mesh->indices) ASSERT_LT(index, mesh->vertices.size()) << name;
        ++meshes;
      } else if (auto* image = dynamic_cast<engine::UIImage*>(component.get()); image && !image->sprite.empty()) {
        const auto* sprite = assets.TryGetSprite(image->sprite);
        ASSERT_NE(sprite, nullptr) << object->name() << " names sprite '" << image->sprite << "'";
        EXPECT_FALSE(sprite->layers.empty()) << image->sprite;
        ++sprites;
      }
    }
  }
  // The side marks and both lanes' figure templates; the hearts and three controls.
  EXPECT_GE(meshes, kFigureShapeCount + 2);
  // The lower bounds keep the test from passing on a scene where the loop found little or nothing
  // to check.
  EXPECT_GE(sprites, 5);

  // Each form carries a shape of its own.
  std::set<std::string> forms;
  for (const auto& material : game().FormMaterials) forms.insert(material->mesh);
  // The set drops repeated names, so equal sizes mean that no two form materials share a mesh.
  EXPECT_EQ(forms.size(), game().FormMaterials.size());
}

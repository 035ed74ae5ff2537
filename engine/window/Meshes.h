#pragma once
// Geometry of the meshes every scene may name: a unit cube and a unit floor
// quad. Anything else a scene draws is registered in the runtime's assets.
#include "engine/Assets.h"

namespace engine {

// Centred on the origin, edges of length 1.
MeshData BuildCubeMesh();
// A unit quad in the XZ plane, facing +y.
MeshData BuildPlaneMesh();

}  // namespace engine

#pragma once
// The game's look: the figure shapes, the glyphs of its controls and lives,
// and its colours, registered in the runtime's assets under the names the
// game scene uses.
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Math.h"

enum class FigureShape { Circle = 0, Square = 1, Triangle = 2, Star = 3 };
constexpr int kFigureShapeCount = 4;

namespace GameContent {

// Colours in the order they come into play.
inline constexpr engine::Color kColors[] = {
    {0.96f, 0.33f, 0.38f, 1},  // coral
    {0.22f, 0.58f, 0.96f, 1},  // blue
    {1.00f, 0.80f, 0.20f, 1},  // sunflower
    {0.30f, 0.80f, 0.45f, 1},  // mint
};
// Text, badges and the glyphs on the controls.
inline constexpr engine::Color kInk{0.16f, 0.18f, 0.32f, 1};
// The sky, top and bottom.
inline constexpr engine::Color kSkyTop{0.55f, 0.78f, 0.95f, 1};
inline constexpr engine::Color kSkyBottom{0.96f, 0.86f, 0.93f, 1};

// Sprite names.
inline constexpr const char* kHeart = "heart";
inline constexpr const char* kArrowLeft = "arrow left";
inline constexpr const char* kArrowRight = "arrow right";
inline constexpr const char* kRestart = "restart";

// Name of the figure mesh of a shape.
std::string FigureMeshName(int shape);
// The figure's outline in the XY plane (within -0.5..0.5), counter-clockwise
// around the origin.
std::vector<glm::vec2> FigureOutline(FigureShape shape);
// The outline extruded from z = -0.5 to z = 0.5, so the flat faces look
// along -z and +z.
engine::MeshData BuildFigureMesh(FigureShape shape);

// Registers the figure meshes and the sprites; again replaces nothing.
void Register(engine::Assets& assets);

}  // namespace GameContent

#pragma once
// Builds the game scene: the cube, the lanes, the camera carrying the game
// controller, the user interface and the effects.
namespace engine {
class Runtime;
}

void BuildGameScene(engine::Runtime& runtime);

#pragma once
// The app's scene list: 0 = start-up, 1 = the game.
#include <vector>

#include "engine/Runtime.h"

constexpr int kStartupScene = 0;
constexpr int kGameScene = 1;

std::vector<engine::SceneBuilder> AppScenes();

#pragma once
// The fonts of the window: one for ImGui's widgets and a few sizes of the
// display font for the game's texts. A missing or unreadable font file falls
// back to ImGui's built-in font with a warning.
#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace engine {

inline constexpr const char* kDefaultDisplayFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr const char* kDefaultWidgetFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct UIFonts {
  ImFont* widget = nullptr;
  // Ascending pixel sizes.
  std::vector<ImFont*> display;
  bool displayFromFile = false;

  // Adds the fonts to `atlas` (the widget font first, so it is ImGui's
  // default). Does not build the atlas.
  static UIFonts Load(ImFontAtlas& atlas, const std::string& displayPath, const std::string& widgetPath);

  // The display font that draws `pixels` high text best.
  ImFont* ForSize(float pixels) const;
};

// True when `path` names a readable TrueType or OpenType file.
bool IsFontFile(const std::string& path);

}  // namespace engine

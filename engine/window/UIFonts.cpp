/*
 * Fills ImGui's font atlas with a widget font and three sizes of a display font, then picks among
 * those sizes when text is drawn. Load looks at a file's header before handing it to ImGui, and
 * ForSize relies on the ascending order in which Load stored the sizes.
 */
#include "engine/window/UIFonts.h"

#include <array>
#include <cstring>
#include <fstream>

#include <imgui.h>

#include "engine/Log.h"

namespace engine {
namespace {

// The game's texts are plain ASCII; a narrow range keeps the atlas quick to build.
const ImWchar kDisplayGlyphs[] = {0x0020, 0x007E, 0};
constexpr std::array<float, 3> kDisplaySizes = {28.0f, 56.0f, 112.0f};
constexpr float kWidgetSize = 16.0f;

}  // namespace

// Reads only the first four bytes: a shorter or unopenable file gives false, and so does a
// TrueType collection, which starts with "ttcf".
bool IsFontFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return false;
  static const char kTrueType[4] = {0, 1, 0, 0};
  return std::memcmp(magic, kTrueType, 4) == 0 || std::memcmp(magic, "true", 4) == 0 ||
         std::memcmp(magic, "OTTO", 4) == 0;
}

UIFonts UIFonts::Load(ImFontAtlas& atlas, const std::string& displayPath, const std::string& widgetPath) {
  UIFonts fonts;
  const bool displayOk = IsFontFile(displayPath);
  if (!displayOk) {
    Log::Warning("Window: font file '" + displayPath + "' is missing or not a font; using the built-in font");
  }
  const std::string widgetFile = IsFontFile(widgetPath) ? widgetPath : (displayOk ? displayPath : std::string());

  if (!widgetFile.empty()) {
    ImFontConfig config;
    config.OversampleH = 2;
    fonts.widget = atlas.AddFontFromFileTTF(widgetFile.c_str(), kWidgetSize, &config, atlas.GetGlyphRangesDefault());
  }
  if (!fonts.widget) fonts.widget = atlas.AddFontDefault();

  for (float size : kDisplaySizes) {
    ImFont* font = nullptr;
    if (displayOk) {
      ImFontConfig config;
      config.OversampleH = 1;
      config.OversampleV = 1;
      config.PixelSnapH = true;
      // ImGui keeps the pointer to the glyph ranges until the atlas is built, so the array must
      // outlive this call.
      font = atlas.AddFontFromFileTTF(displayPath.c_str(), size, &config, kDisplayGlyphs);
    } else {
      ImFontConfig config;
      config.SizePixels = size;
      font = atlas.AddFontDefault(&config);
    }
    if (font) fonts.display.push_back(font);
  }
  fonts.displayFromFile = displayOk && !fonts.display.empty();
  return fonts;
}

ImFont* UIFonts::ForSize(float pixels) const {
  if (display.empty()) return widget;
  for (ImFont* font : display) {
    // A font may be stretched by about a ninth before the next size is taken: 60 pixels needs 54
    // and gets the 56 font, 64 needs 57.6 and gets 112.
    if (font->FontSize >= pixels * 0.9f) return font;
  }
  return display.back();
}

}  // namespace engine

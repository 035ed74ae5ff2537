#pragma once
// The window backend: an SDL2 window with an OpenGL 3.3 core context (the
// GLSL and calls stay within OpenGL ES 3.0), Dear ImGui for the UI and the
// overlays. Presses and keys go to the runtime's input and to the UI buttons.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "engine/Result.h"
#include "engine/Runtime.h"
#include "engine/window/Png.h"

struct SDL_Window;

namespace engine {

class SceneRenderer;
class UIRenderer;
struct UIFonts;

struct WindowConfig {
  std::string title = "cubeflow";
  int width = 1280;
  int height = 720;
  bool vsync = true;
  // OpenGL ES 3.0 instead of OpenGL 3.3 core.
  bool gles = false;
  std::string fontPath;  // empty: the default display font
};

class WindowBackend final : public Backend {
 public:
  // Opens the window, or says why not (no display, no OpenGL 3.3).
  static Result<std::unique_ptr<WindowBackend>> Open(const WindowConfig& config);
  ~WindowBackend() override;
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;

  void PollInput(Runtime& runtime) override;
  glm::vec2 ScreenSize() const override { return WindowSize(); }
  void Render(Runtime& runtime) override;
  bool QuitRequested() const override { return quit_ || displayLost_; }
  // Whether the connection to the display was lost, which ends the run.
  bool DisplayLost() const { return displayLost_; }

  // The next rendered frame is kept as an image, read before it is shown.
  void CaptureNextFrame() { captureNext_ = true; }
  std::optional<RgbImage> TakeCapture();

  // Window size in points (what UI layout and pointer positions use).
  glm::vec2 WindowSize() const;
  glm::ivec2 DrawableSize() const;
  long long framesRendered() const { return frames_; }

  // Whether the window is minimised or hidden, so that nothing of it is seen.
  bool Unseen() const;
  // While unseen: waits a little for the window's next event and handles
  // what came (a restore, a close).
  void WaitWhileUnseen(Runtime& runtime);

 private:
  WindowBackend() = default;
  // Where the swap does not wait for the display (no vsync in the driver),
  // waits out the rest of the display's frame, so that the loop does not spin.
  void PaceFrame();

  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  bool sdlStarted_ = false;
  bool imguiContext_ = false;
  bool imguiBackends_ = false;
  std::unique_ptr<UIFonts> fonts_;
  std::unique_ptr<SceneRenderer> scene_;
  std::unique_ptr<UIRenderer> ui_;
  std::string rendererName_;
  bool quit_ = false;
  bool displayLost_ = false;
  bool captureNext_ = false;
  std::optional<RgbImage> capture_;
  long long frames_ = 0;
  bool vsyncAsked_ = false;
  bool vsyncOn_ = false;
  std::chrono::steady_clock::duration framePeriod_{};
  std::chrono::steady_clock::time_point nextFrame_{};
};

}  // namespace engine

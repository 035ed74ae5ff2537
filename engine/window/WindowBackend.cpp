/*
 * Opens an SDL window with an OpenGL context and Dear ImGui, then serves the runtime's frame loop
 * through input, drawing, screen capture and pacing. Open builds everything in dependency order
 * and marks each stage on the object, so a failure part way leaves the destructor to undo just the
 * stages reached. In a frame, events pass through ImGui and then the game, and Render draws the 3D
 * scene, the game's UI and the overlays before it swaps. The displayLost_ flag is shared with the
 * display watcher, and once it is set, input, drawing and teardown return at once.
 */
#include "engine/window/WindowBackend.h"

#include <SDL.h>

#include <algorithm>
#include <thread>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "engine/Log.h"
#include "engine/StartThread.h"
#include "engine/window/DisplayLoss.h"
#include "engine/window/Gl.h"
#include "engine/window/SceneRenderer.h"
#include "engine/window/UIFonts.h"
#include "engine/window/WindowInput.h"
#include "engine/window/UIRenderer.h"

namespace engine {
namespace {

void* LoadGlProc(const char* name) { return SDL_GL_GetProcAddress(name); }

// Shrinks the window, keeping its shape, to fit the usable area of its screen
// (less the panels, and the frame where the window manager says): a
// 1280x720 window on a smaller screen would put the controls along its
// bottom out of sight.
void FitToScreen(SDL_Window* window) {
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect usable{};
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  // Border sizes are not known on every platform; the fit then counts the window without its
  // frame.
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (w <= 0 || h <= 0) return;
  // The tighter side decides, and the 1.0 keeps a window from growing. A 1280x720 window in a
  // usable 1024x740 with a 28 pixel title bar gives min(1, 0.8, 0.99) = 0.8, so it becomes
  // 1024x576.
  const double scale = std::min({1.0, static_cast<double>(usable.w - left - right) / w,
                                 static_cast<double>(usable.h - top - bottom) / h});
  if (scale >= 1.0) return;
  // The floors equal the minimum window size that Open sets.
  const int fittedW = std::max(320, static_cast<int>(w * scale));
  const int fittedH = std::max(240, static_cast<int>(h * scale));
  SDL_SetWindowSize(window, fittedW, fittedH);
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
  Log::Info("Window: " + std::to_string(fittedW) + "x" + std::to_string(fittedH) + " to fit the screen's " +
            std::to_string(usable.w) + "x" + std::to_string(usable.h));
}

// Edits the style of the current ImGui context, so it must run after CreateContext.
void ApplyStyle() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 8.0f;
  style.FrameRounding = 5.0f;
  style.WindowBorderSize = 0.0f;
  style.Colors[ImGuiCol_WindowBg].w = 0.88f;
}

}  // namespace

Result<std::unique_ptr<WindowBackend>> WindowBackend::Open(const WindowConfig& config) {
  // Declared before the atlas thread, so on an early return the thread is destroyed, and thereby
  // joined, first; only then does the backend's destructor take down the ImGui context the thread
  // works on. Each Failure copies SDL's error text before that teardown starts.
  std::unique_ptr<WindowBackend> backend(new WindowBackend());
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    return Failure(std::string("cannot open a window: ") + SDL_GetError());
  }
  backend->sdlStarted_ = true;
  // Without a display SDL falls back to drivers that show nothing; only
  // take those when asked for by name.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  // With SDL_VIDEODRIVER=offscreen the offscreen driver is accepted; with the variable unset, the
  // same driver means that no display was found.
  if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
    return Failure("cannot open a window: no display found (is DISPLAY or WAYLAND_DISPLAY set?)");
  }

  // ImGui and its fonts; the atlas is built on a worker while the GL driver
  // loads (the slowest part of opening). Nothing else touches ImGui until
  // the worker is joined.
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  backend->imguiContext_ = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini in the working folder
  io.LogFilename = nullptr;
  ApplyStyle();
  backend->fonts_ = std::make_unique<UIFonts>(UIFonts::Load(
      *io.Fonts, config.fontPath.empty() ? kDefaultDisplayFont : config.fontPath, kDefaultWidgetFont));
  // The call is made for its side effect: the atlas builds and keeps its pixels, so the renderer
  // backend later finds them ready. The local pointer and sizes are dropped.
  const auto buildAtlas = [atlas = io.Fonts] {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  };
  std::jthread atlasBuilder;
  if (Result<std::jthread> started = StartThread<std::jthread>(buildAtlas)) {
    atlasBuilder = std::move(started).Value();
  } else {
    // No thread could be started, so the atlas is built here; atlasBuilder stays empty and the
    // join below is skipped.
    buildAtlas();
  }

  // SDL reads these attributes when it creates the window and the context, so they must be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, config.gles ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, config.gles ? 0 : 3);
  if (!config.gles) SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  backend->window_ = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      config.width, config.height, flags);
  if (!backend->window_) {
    return Failure(std::string("cannot open an OpenGL window: ") + SDL_GetError());
  }
  SDL_SetWindowMinimumSize(backend->window_, 320, 240);
  FitToScreen(backend->window_);
  // The watcher is given the address of a member. The backend lives on the heap and cannot be
  // copied, so the address holds when the unique_ptr is handed to the caller.
  WatchForDisplayLoss(backend->window_, &backend->displayLost_);
  backend->context_ = SDL_GL_CreateContext(backend->window_);
  if (!backend->context_) {
    return Failure(std::string(config.gles ? "OpenGL ES 3.0" : "OpenGL 3.3 core") +
                   " is not available: " + SDL_GetError());
  }
  SDL_GL_MakeCurrent(backend->window_, backend->context_);
  // Adaptive vsync where the driver has it, plain vsync otherwise.
  if (config.vsync) {
    // SDL returns nonzero when the driver refuses adaptive vsync (-1).
    if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);
  } else {
    SDL_GL_SetSwapInterval(0);
  }
  backend->vsyncAsked_ = config.vsync;
  // Read back, since a driver may not grant what was asked; -1 and 1 both count as on. PaceFrame
  // relies on this answer.
  backend->vsyncOn_ = SDL_GL_GetSwapInterval() != 0;
  SDL_DisplayMode mode{};
  // SDL reports a refresh rate of 0 when it is unknown, which falls back to 60. The period is then
  // about 16.7 ms; at 144 Hz it is about 6.9 ms.
  const int refresh = SDL_GetWindowDisplayMode(backend->window_, &mode) == 0 && mode.refresh_rate > 0
                          ? mode.refresh_rate
                          : 60;
  backend->framePeriod_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / refresh));
  if (config.vsync && !backend->vsyncOn_) {
    Log::Info("Window: the driver has no vsync; frames are paced to " + std::to_string(refresh) + " a second");
  }

  // Needs the context made current above, and must come before the first gl:: call.
  if (const std::string missing = gl::Load(LoadGlProc); !missing.empty()) {
    return Failure("the OpenGL driver lacks " + missing);
  }
  const char* renderer = reinterpret_cast<const char*>(gl::glGetString(GL_RENDERER));
  const char* version = reinterpret_cast<const char*>(gl::glGetString(GL_VERSION));
  backend->rendererName_ = std::string(renderer ? renderer : "?") + ", " + (version ? version : "?");

  backend->scene_ = std::make_unique<SceneRenderer>();
  if (const Status scene = backend->scene_->Init(config.gles); !scene) {
    return Failure("cannot set up the renderer: " + scene.Error());
  }

  // The font atlas was built meanwhile.
  if (atlasBuilder.joinable()) atlasBuilder.join();
  ImGui_ImplSDL2_InitForOpenGL(backend->window_, backend->context_);
  ImGui_ImplOpenGL3_Init(config.gles ? "#version 300 es" : "#version 330 core");
  backend->imguiBackends_ = true;
  backend->ui_ = std::make_unique<UIRenderer>(*backend->fonts_);
  return backend;
}

// Goes against the order of Open: ImGui's backends before its context, and the scene renderer
// while the GL context still exists. The flags and null checks let it run on a backend that Open
// left half built.
WindowBackend::~WindowBackend() {
  // Without a display nothing of the window can be taken down: the calls
  // would fail, or wait for an answer that never comes.
  if (displayLost_) return;
  if (imguiBackends_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
  }
  if (imguiContext_) ImGui::DestroyContext();
  ui_.reset();
  scene_.reset();
  if (context_) SDL_GL_DeleteContext(context_);
  if (window_) SDL_DestroyWindow(window_);
  if (sdlStarted_) SDL_Quit();
}

glm::vec2 WindowBackend::WindowSize() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

// Pixels, not points: on a high-DPI screen a 1280x720 window may have a 2560x1440 drawable.
// Rendering and captures use this size, pointer positions use WindowSize.
glm::ivec2 WindowBackend::DrawableSize() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  return {w, h};
}

bool WindowBackend::Unseen() const {
  return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

void WindowBackend::WaitWhileUnseen(Runtime& runtime) {
  if (displayLost_) return;
  // The null event leaves what arrived in the queue for PollInput to handle. The 100 ms limit lets
  // the caller's loop check its own stop condition even when no event comes.
  SDL_WaitEventTimeout(nullptr, 100);
  PollInput(runtime);
}

void WindowBackend::PollInput(Runtime& runtime) {
  if (displayLost_) return;
  const ImGuiIO& io = ImGui::GetIO();
  // Filled once, so the whole batch of events is judged by the same window size and by what ImGui
  // wanted as of its last frame.
  WindowInputContext context;
  context.windowSize = WindowSize();
  context.overlayWantsPointer = io.WantCaptureMouse;
  context.overlayWantsText = io.WantTextInput;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    // Only this window's close counts (dialogs may have their own).
    if (event.type == SDL_WINDOWEVENT && event.window.windowID != SDL_GetWindowID(window_)) continue;
    // A quit request sticks: quit_ is not cleared by later events.
    if (ApplyWindowEvent(runtime, event, context)) quit_ = true;
  }
}

void WindowBackend::Render(Runtime& runtime) {
  if (displayLost_) return;
  const glm::ivec2 drawable = DrawableSize();
  scene_->Render(runtime, drawable);

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The game's UI goes into the background draw list, so the windows of the GUI pass appear above
  // it.
  ui_->Draw(runtime, *ImGui::GetBackgroundDrawList(), {display.x, display.y});
  runtime.RunGuiPass();
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

  // Must happen before the swap, after which the back buffer's contents are undefined. Clearing
  // the flag makes one request capture one frame.
  if (captureNext_) {
    captureNext_ = false;
    RgbImage image;
    image.width = drawable.x;
    image.height = drawable.y;
    std::vector<std::uint8_t> rgba(static_cast<size_t>(drawable.x) * static_cast<size_t>(drawable.y) * 4);
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // RGBA bytes are a read format that OpenGL ES accepts as well; the loop below drops the alpha.
    gl::glReadPixels(0, 0, drawable.x, drawable.y, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    image.pixels.resize(static_cast<size_t>(drawable.x) * static_cast<size_t>(drawable.y) * 3);
    // OpenGL's rows run bottom to top.
    for (int y = 0; y < drawable.y; ++y) {
      // Flips the rows: at a height of 720, output row 0 comes from row 719 of what was read.
      const std::uint8_t* src = &rgba[static_cast<size_t>(drawable.y - 1 - y) * static_cast<size_t>(drawable.x) * 4];
      std::uint8_t* dst = &image.pixels[static_cast<size_t>(y) * static_cast<size_t>(drawable.x) * 3];
      for (int x = 0; x < drawable.x; ++x) {
        dst[x * 3 + 0] = src[x * 4 + 0];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4 + 2];
      }
    }
    capture_ = std::move(image);
  }
  SDL_GL_SwapWindow(window_);
  if (frames_++ == 0) {
    Log::Info("Window: first frame shown (" + std::to_string(drawable.x) + "x" + std::to_string(drawable.y) + ", " +
              rendererName_ + ")");
  }
  PaceFrame();
}

void WindowBackend::PaceFrame() {
  // A timed run draws as fast as it can.
  if (!vsyncAsked_ || vsyncOn_) return;
  const auto now = std::chrono::steady_clock::now();
  // On the first call nextFrame_ is still the clock's epoch, so nothing is waited for.
  if (nextFrame_ > now) std::this_thread::sleep_until(nextFrame_);
  // With a 16 ms period and a deadline of 100, arriving at 90 sleeps until 100 and sets 116;
  // oversleeping does not shift the schedule. Arriving late at 130 sets 146, so missed frames are
  // not made up in a burst.
  nextFrame_ = std::max(now, nextFrame_) + framePeriod_;
}

std::optional<RgbImage> WindowBackend::TakeCapture() {
  std::optional<RgbImage> taken = std::move(capture_);
  // A moved-from optional still holds a value, so without the reset a second call would return an
  // emptied image instead of nothing.
  capture_.reset();
  return taken;
}

}  // namespace engine

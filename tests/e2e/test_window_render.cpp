// The window end to end: cubeflow draws into an Xvfb display that the test
// starts itself, writes screenshots, and the pictures are checked against
// the same scene played without a window.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Options.h"
#include "app/Session.h"
#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/Result.h"
#include "engine/Rendering.h"
#include "engine/window/CameraMath.h"
#include "engine/window/UIFonts.h"
#include "engine/window/WindowApp.h"
#include "engine/UILayout.h"
#include "game/GameController.h"
#include "support/ChildEnvironment.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

namespace fs = std::filesystem;

namespace {

// The consent answer that lets a first run go straight to the game.
constexpr const char* kNoPersonalisedAds = R"({"showPersonalized":"0","isEuUser":"1"})";

// The full path of `program` on PATH, or empty.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal or timed out
  int signal = 0;
  bool timedOut = false;
  std::string output;  // stdout and stderr
};

// Runs `args` with the environment changed by `set` and `unset`, waiting up
// to `timeout`.
ProcessResult RunProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& set,
                  const std::vector<std::string>& unset, const fs::path& outputFile,
                  std::chrono::seconds timeout = std::chrono::seconds(90)) {
  ProcessResult result;
  // The GL driver and D-Bus keep memory they never free and unload before
  // the leak check runs, so their leaks cannot be told from ours.
  std::vector<std::string> env = ChildEnvironment(set, unset);
  const std::vector<char*> envp = ExecArray(env);
  std::vector<std::string> words = args;
  const std::vector<char*> argv = ExecArray(words);

  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  std::ifstream in(outputFile);
  result.output.assign(std::istreambuf_iterator<char>(in), {});
  return result;
}

// The process id written in an X server's lock file, or -1.
pid_t LockOwner(const std::string& lock) {
  std::ifstream in(lock);
  long pid = -1;
  if (!(in >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

// An X server of our own on the first free display from :97 on, with a
// screen of that size and depth.
class Xvfb {
 public:
  static engine::Result<std::unique_ptr<Xvfb>> Start(const std::string& screen = "1280x720x24") {
    const std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) return engine::Failure("Xvfb is not installed (Debian package xvfb)");
    for (int n = 97; n <= 120; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
      const std::string display = ":" + std::to_string(n);
      const pid_t pid = fork();
      if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
          dup2(devnull, 1);
          dup2(devnull, 2);
        }
        execl(xvfb.c_str(), "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid < 0) break;
      // Ready once its socket is there and the lock is its own (another
      // test process may be starting a server on the same display); gone
      // early means the display was taken.
      for (int i = 0; i < 250; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (access(socket.c_str(), F_OK) == 0 && LockOwner(lock) == pid) {
          auto server = std::unique_ptr<Xvfb>(new Xvfb());
          server->pid_ = pid;
          server->display_ = ":" + std::to_string(n);
          return server;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return engine::Failure("no Xvfb display could be started on :97 to :120");
  }
  ~Xvfb() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  Xvfb() = default;
  pid_t pid_ = -1;
  std::string display_;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  glm::vec3 At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return glm::vec3(rgb[i], rgb[i + 1], rgb[i + 2]) / 255.0f;
  }
};

std::optional<Image> LoadPng(const fs::path& path) {
  int w = 0, h = 0, channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
  if (!data) return std::nullopt;
  Image image{w, h, std::vector<unsigned char>(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 3)};
  stbi_image_free(data);
  return image;
}

// Hue in degrees and saturation of a colour.
glm::vec2 HueSaturation(glm::vec3 c) {
  const float hi = std::max({c.r, c.g, c.b});
  const float lo = std::min({c.r, c.g, c.b});
  const float d = hi - lo;
  if (hi <= 0.0f || d <= 1e-4f) return {0.0f, 0.0f};
  float hue;
  if (hi == c.r) {
    hue = 60.0f * std::fmod((c.g - c.b) / d + 6.0f, 6.0f);
  } else if (hi == c.g) {
    hue = 60.0f * ((c.b - c.r) / d + 2.0f);
  } else {
    hue = 60.0f * ((c.r - c.g) / d + 4.0f);
  }
  return {hue, d / hi};
}

// Same hue as `reference` (lighting changes brightness, not hue), clearly coloured.
bool LooksLike(glm::vec3 pixel, const engine::Color& reference) {
  const glm::vec2 p = HueSaturation(pixel);
  const glm::vec2 r = HueSaturation({reference.r, reference.g, reference.b});
  float dh = std::fabs(p.x - r.x);
  dh = std::min(dh, 360.0f - dh);
  return p.y > 0.3f && dh < 16.0f;
}

// Share of the pixels in a square around `centre` that look like `reference`.
float ShareLike(const Image& image, glm::vec2 centre, int radius, const engine::Color& reference) {
  int like = 0, total = 0;
  for (int y = static_cast<int>(centre.y) - radius; y <= static_cast<int>(centre.y) + radius; ++y) {
    for (int x = static_cast<int>(centre.x) - radius; x <= static_cast<int>(centre.x) + radius; ++x) {
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
      ++total;
      if (LooksLike(image.At(x, y), reference)) ++like;
    }
  }
  return total ? static_cast<float>(like) / static_cast<float>(total) : 0.0f;
}

void ExpectNotBlank(const Image& image) {
  double sum = 0, sumSq = 0;
  for (int y = 0; y < image.height; y += 4) {
    for (int x = 0; x < image.width; x += 4) {
      const glm::vec3 c = image.At(x, y);
      const double l = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
      sum += l;
      sumSq += l * l;
    }
  }
  const double n = (image.height / 4.0) * (image.width / 4.0);
  const double mean = sum / n;
  const double deviation = std::sqrt(std::max(0.0, sumSq / n - mean * mean));
  EXPECT_GT(mean, 0.15) << "the picture is nearly black";
  EXPECT_GT(deviation, 0.03) << "the picture is nearly flat";
  // The background is a gradient, not one colour.
  EXPECT_GT(glm::length(image.At(image.width / 2, 2) - image.At(image.width / 2, image.height - 3)), 0.05f);
}

// The same run without a window, stepped like the window steps it.
class Replica {
 public:
  Replica(const fs::path& dataDir, AutoplayMode autoplay) {
    options_.headless = true;
    options_.autoplay = autoplay;
    options_.dataDir = dataDir.string();
    // A timed window run: fixed steps, and the date moves with them.
    session_ =
        std::make_unique<Session>(options_, std::make_unique<engine::VirtualFrameClock>(1.0 / 60.0), nullptr, true);
    session_->Start();
  }
  // The window's loop: a frame at a time until the game time reaches `seconds`.
  void PlayUntil(double seconds) {
    while (runtime().time().time + 1e-9 < seconds) Frame();
  }
  void Frame() {
    session_->BeforeFrame();
    runtime().Step();
  }
  engine::Runtime& runtime() { return session_->runtime(); }
  GameController* controller() { return runtime().FindFirstActive<GameController>(); }
  // Pixel position of a world point on a 1280x720 screen, and its depth.
  glm::vec3 Project(glm::vec3 world) {
    engine::Camera* camera = runtime().MainCamera();
    const glm::vec2 screen{1280, 720};
    return engine::ProjectToScreen(engine::CameraViewProjection(camera->transform(), camera->fieldOfView, screen),
                                   world, screen);
  }
  // Figures on their way: renderers whose material carries a shape, other
  // than the cube's side marks.
  std::vector<engine::MeshRenderer*> Figures() {
    std::vector<engine::MeshRenderer*> figures;
    engine::Object* cube = controller() ? controller()->Cube() : nullptr;
    for (auto* renderer : runtime().FindAllActive<engine::MeshRenderer>()) {
      if (!renderer->isActiveAndEnabled() || !renderer->sharedMaterial || renderer->sharedMaterial->mesh.empty()) continue;
      if (renderer->gameObject().transform().parent() == cube) continue;
      figures.push_back(renderer);
    }
    return figures;
  }

 private:
  Options options_;
  Kestrune::SdkProcess sdkProcess_;
  std::unique_ptr<Session> session_;
};

class WindowRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = Xvfb::Start();
    why_ = started.Error();
    server_ = std::move(started).ValueOr(nullptr).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << why_;
    temp_.emplace("cubeflow-window");
    dir_ = temp_->path();
  }

  // The launcher's words go before the binary (as for timeout(1)).
  ProcessResult Cubeflow(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> set = {},
                         std::vector<std::string> unset = {}, std::vector<std::string> launcher = {}) {
    args.insert(args.begin(), CUBEFLOW_BINARY);
    args.insert(args.begin(), launcher.begin(), launcher.end());
    set.emplace_back("DISPLAY", server_->display());
    set.emplace_back("LIBGL_ALWAYS_SOFTWARE", "1");
    unset.emplace_back("WAYLAND_DISPLAY");
    unset.emplace_back("SDL_VIDEODRIVER");
    return RunProgram(args, set, unset, dir_ / "output.txt");
  }

  // Plays `seconds` in the window into a screenshot and loads it.
  // Unless told otherwise the first run's consent dialog answers at once.
  Image Shoot(const std::string& name, double seconds, std::vector<std::string> extra = {}, bool answerConsent = true) {
    const fs::path shot = dir_ / (name + ".png");
    std::vector<std::string> args{"--data-dir", (dir_ / ("data_" + name)).string(), "--screenshot", shot.string(),
                                  "--quit-after", std::to_string(seconds)};
    if (answerConsent) args.insert(args.end(), {"--consent", kNoPersonalisedAds});
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult run = Cubeflow(args);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    auto image = LoadPng(shot);
    if (!image) {
      ADD_FAILURE() << "no readable screenshot at " << shot << "\n" << run.output;
      return {};
    }
    EXPECT_EQ(image->width, 1280);
    EXPECT_EQ(image->height, 720);
    return *image;
  }

  // Where the cube is drawn, it is drawn in its colour.
  void ExpectCubeColour(const Image& image, Replica& replica) {
    GameController* controller = replica.controller();
    ASSERT_NE(controller, nullptr);
    engine::Object* cube = controller->Cube();
    ASSERT_NE(cube, nullptr);
    const glm::vec3 at = replica.Project(cube->transform().WorldPosition());
    ASSERT_GT(at.z, 0.0f) << "the cube is behind the camera";
    ASSERT_TRUE(at.x >= 0 && at.x < 1280 && at.y >= 0 && at.y < 720) << "the cube is off screen";
    const engine::Color color = controller->cubeMaterial->color;
    EXPECT_GT(ShareLike(image, {at.x, at.y}, 12, color), 0.5f)
        << "cube colour " << color.r << "," << color.g << "," << color.b << " not found around " << at.x << ","
        << at.y;
  }

  static Xvfb* server_;
  static std::string why_;
  std::optional<TempDir> temp_;
  fs::path dir_;
};

Xvfb* WindowRender::server_ = nullptr;
std::string WindowRender::why_;

TEST_F(WindowRender, AFirstRunShowsTheConsentDialogInsteadOfTheGame) {
  const Image image = Shoot("consent", 1.0, {}, false);
  if (image.rgb.empty()) return;
  ExpectNotBlank(image);
  // The dialog's dark panel in the middle, the sky around it; no game UI yet.
  int dark = 0;
  for (int y = 300; y < 420; y += 4) {
    for (int x = 400; x < 880; x += 4) {
      const glm::vec3 c = image.At(x, y);
      if (c.r < 0.2f && c.g < 0.2f && c.b < 0.2f) ++dark;
    }
  }
  EXPECT_GT(dark, 2000);
  const glm::vec3 sky = image.At(640, 40);
  EXPECT_GT(sky.b, 0.6f);
}

TEST_F(WindowRender, StartScreenShowsThePulsingPromptOverTheSky) {
  const double seconds = 2.0;  // the prompt's pulse is back at full strength
  Replica replica(dir_ / "replica", AutoplayMode::None);
  replica.PlayUntil(seconds);
  const Image image = Shoot("start", seconds);
  if (image.rgb.empty()) return;
  ExpectNotBlank(image);

  GameController* controller = replica.controller();
  ASSERT_NE(controller, nullptr);
  engine::UIText* prompt = controller->tapToStartText.Get();
  ASSERT_NE(prompt, nullptr);
  ASSERT_TRUE(prompt->isActiveAndEnabled());
  ASSERT_GT(prompt->color.a, 0.8f);
  // The prompt's letters: near-white pixels inside its rectangle.
  const engine::UIRect rect = engine::LayoutElement(*prompt, {1280, 720});
  int white = 0;
  for (int y = static_cast<int>(rect.min().y); y < static_cast<int>(rect.max().y); ++y) {
    for (int x = static_cast<int>(rect.min().x); x < static_cast<int>(rect.max().x); ++x) {
      const glm::vec3 c = image.At(std::clamp(x, 0, 1279), std::clamp(y, 0, 719));
      if (c.r > 0.93f && c.g > 0.93f && c.b > 0.93f) ++white;
    }
  }
  EXPECT_GT(white, 200) << "no prompt text around " << rect.center.x << "," << rect.center.y;

  // The cube is checked wherever the start view shows it.
  const glm::vec3 cubeAt = replica.Project(controller->Cube()->transform().WorldPosition());
  if (cubeAt.z > 0 && cubeAt.x >= 0 && cubeAt.x < 1280 && cubeAt.y >= 0 && cubeAt.y < 720) {
    ExpectCubeColour(image, replica);
  }
}

TEST_F(WindowRender, PlayFrameShowsTheCubeAndAFlyingFigureInTheirColours) {
  // Play until the first figure has been on its way for a second.
  Replica replica(dir_ / "replica", AutoplayMode::Perfect);
  double firstSeen = -1;
  while (replica.runtime().time().time < 60.0) {
    replica.Frame();
    if (replica.Figures().empty()) continue;
    if (firstSeen < 0) firstSeen = replica.runtime().time().time;
    if (replica.runtime().time().time >= firstSeen + 1.0) break;
  }
  ASSERT_GE(firstSeen, 0.0) << "no figure within a minute of play";
  const double seconds = std::ceil(replica.runtime().time().time * 10.0) / 10.0;
  replica.PlayUntil(seconds);
  const Image image = Shoot("play", seconds, {"--autoplay", "perfect"});
  if (image.rgb.empty()) return;
  ExpectNotBlank(image);
  ExpectCubeColour(image, replica);

  int checked = 0;
  for (auto* figure : replica.Figures()) {
    const glm::vec3 at = replica.Project(figure->gameObject().transform().WorldPosition());
    if (at.z <= 0 || at.x < 0 || at.x >= 1280 || at.y < 0 || at.y >= 720) continue;
    EXPECT_GT(ShareLike(image, {at.x, at.y}, 3, figure->sharedMaterial->color), 0.3f)
        << "figure not drawn at " << at.x << "," << at.y;
    ++checked;
  }
  EXPECT_GE(checked, 1) << "no figure on screen to check";
}

// Xvfb's GL has no vsync: on the real clock the window waits out each
// display frame instead of drawing as fast as the machine can.
TEST_F(WindowRender, WithoutVsyncFramesArePacedToTheDisplayRate) {
  const std::string timeout = FindOnPath("timeout");
  ASSERT_FALSE(timeout.empty());
  const ProcessResult run =
      Cubeflow({"--data-dir", (dir_ / "data").string(), "--consent", kNoPersonalisedAds, "--autoplay", "perfect"}, {},
               {}, {timeout, "--preserve-status", "-s", "TERM", "3"});
  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.output;
  EXPECT_NE(run.output.find("Window: the driver has no vsync; frames are paced to 60 a second"), std::string::npos)
      << run.output;
  long long frames = 0;
  double seconds = 0;
  const std::size_t shown = run.output.find(" frames shown in ");
  ASSERT_NE(shown, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + run.output.rfind("Window: ", shown), "Window: %lld frames shown in %lf s",
                        &frames, &seconds),
            2)
      << run.output;
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, 60 * seconds * 1.1 + 2) << frames << " frames in " << seconds << " s";
}

// On a screen smaller than the window, the window shrinks to fit it, keeping
// its shape, so that the controls along its bottom stay in sight.
TEST_F(WindowRender, AWindowFitsASmallerScreen) {
  auto started = Xvfb::Start("800x600x24");
  ASSERT_TRUE(started) << started.Error();
  const std::unique_ptr<Xvfb> small = std::move(started).Value();
  const fs::path shot = dir_ / "small.png";
  const ProcessResult run = RunProgram({CUBEFLOW_BINARY, "--data-dir", (dir_ / "data").string(), "--consent",
                                        kNoPersonalisedAds, "--screenshot", shot.string(), "--quit-after", "0.5"},
                                       {{"DISPLAY", small->display()}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                                       {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, dir_ / "output.txt");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Window: 800x450 to fit the screen's 800x600"), std::string::npos) << run.output;
  const std::optional<Image> image = LoadPng(shot);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 800);
  EXPECT_EQ(image->height, 450);
}

// The X server going away (the session ended, the server died) ends the run
// as a stop does, where Xlib would end the process on the spot: the trace
// ends whole, and the exit code and a line say why.
TEST_F(WindowRender, ALostDisplayEndsTheRunCleanly) {
  auto started = Xvfb::Start();
  ASSERT_TRUE(started) << started.Error();
  std::unique_ptr<Xvfb> server = std::move(started).Value();
  const std::string display = server->display();
  const fs::path output = dir_ / "output.txt";
  const fs::path trace = dir_ / "trace.jsonl";
  std::thread serverEnd([&] {
    // Gone once the game shows its frames.
    for (int i = 0; i < 3000 && ReadFile(output).find("first frame shown") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.reset();
  });
  const ProcessResult run = RunProgram({CUBEFLOW_BINARY, "--data-dir", (dir_ / "data").string(), "--consent",
                                        kNoPersonalisedAds, "--autoplay", "perfect", "--trace", trace.string()},
                                       {{"DISPLAY", display}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                                       {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, output, std::chrono::seconds(60));
  serverEnd.join();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("Window: the connection to the display was lost; the run ends here"), std::string::npos)
      << run.output;
  const std::vector<std::string> lines = Lines(ReadFile(trace));
  ASSERT_FALSE(lines.empty()) << "the trace was lost";
  for (const std::string& line : lines) EXPECT_FALSE(engine::Json::parse(line, nullptr, false).is_discarded()) << line;
}

// A minimised window pauses the game (hidden here: Xvfb has no window
// manager to minimise it). The second it spends unseen moves game time by no
// more than the bound of one frame. The window plays in a child process, which
// ends without the leak check that the GL driver's own memory would fail.
TEST_F(WindowRender, AnUnseenWindowPausesTheGame) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    Options options;
    options.headless = true;  // the consent dialog answers at once
    options.autoplay = AutoplayMode::Perfect;
    options.dataDir = (dir_ / "data").string();
    Kestrune::SdkProcess sdkProcess;
    Session session(options, std::make_unique<engine::RealFrameClock>(), nullptr, false);
    session.Start();
    engine::Runtime& runtime = session.runtime();
    using Clock = std::chrono::steady_clock;
    Clock::time_point hiddenAt{};
    double atHide[2] = {0, 0};  // game and real time
    long long shownAtFrame = -1;
    engine::WindowOptions window;
    window.beforeFrame = [&] {
      session.BeforeFrame();
      if (runtime.time().frameCount != 60) return;
      SDL_HideWindow(SDL_GL_GetCurrentWindow());
      hiddenAt = Clock::now();
      atHide[0] = runtime.time().time;
      atHide[1] = runtime.time().unscaledTime;
    };
    window.shouldStop = [&] {
      if (shownAtFrame < 0 && hiddenAt != Clock::time_point{} && Clock::now() - hiddenAt > std::chrono::seconds(1)) {
        SDL_ShowWindow(SDL_GL_GetCurrentWindow());
        shownAtFrame = runtime.time().frameCount;
      }
      return shownAtFrame >= 0 && runtime.time().frameCount >= shownAtFrame + 10;
    };
    const bool ran = engine::RunWindow(runtime, window) == 0 && shownAtFrame >= 0;
    const double moved[2] = {runtime.time().time - atHide[0], runtime.time().unscaledTime - atHide[1]};
    const bool written = ::write(pipeFds[1], moved, sizeof moved) == static_cast<ssize_t>(sizeof moved);
    ::_exit(ran && written ? 0 : 1);
  }
  ::close(pipeFds[1]);
  double moved[2] = {0, 0};
  const ssize_t got = ::read(pipeFds[0], moved, sizeof moved);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window did not play through";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof moved));
  const auto [game, real] = moved;
  EXPECT_GE(real, 1.0);
  EXPECT_LT(game, real - 0.5) << "the game went on while the window was unseen";
}

struct FailureCase {
  const char* name;
  bool display;
  std::vector<std::pair<std::string, std::string>> set;
  bool screenshotToMissingFolder;
  const char* expect;
};

class WindowFailure : public WindowRender, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WindowFailure, ExitsWithOneAndAClearMessage) {
  const FailureCase& c = GetParam();
  const fs::path shot = c.screenshotToMissingFolder ? dir_ / "missing" / "shot.png" : dir_ / "shot.png";
  std::vector<std::string> args{"--data-dir", (dir_ / "data").string(), "--screenshot", shot.string(), "--quit-after",
                                "0.2"};
  ProcessResult run;
  if (c.display) {
    run = Cubeflow(args, c.set);
  } else {
    args.insert(args.begin(), CUBEFLOW_BINARY);
    run = RunProgram(args, c.set, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, dir_ / "output.txt");
  }
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0) << "crashed: " << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find(c.expect), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(shot));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFailure,
    ::testing::Values(FailureCase{"NoDisplay", false, {}, false, "--headless"},
                      FailureCase{"NoOpenGL33", true, {{"MESA_GL_VERSION_OVERRIDE", "3.0"}}, false, "--headless"},
                      FailureCase{"ScreenshotFolderMissing", true, {}, true, "--screenshot: cannot write"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowFonts, MissingFontFallsBackToTheBuiltInFontWithAWarning) {
  std::mutex mutex;
  std::vector<std::string> warnings;
  auto listening = engine::Log::Listen([&](engine::LogType type, const std::string& message, const std::string&) {
    std::lock_guard lock(mutex);
    if (type == engine::LogType::Warning) warnings.push_back(message);
  });
  ImGuiContext* context = ImGui::CreateContext();
  engine::UIFonts fonts = engine::UIFonts::Load(*ImGui::GetIO().Fonts, "/nonexistent/font.ttf", "/nonexistent/ui.ttf");
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  EXPECT_NE(pixels, nullptr);
  EXPECT_FALSE(fonts.displayFromFile);
  ASSERT_FALSE(fonts.display.empty());
  EXPECT_NE(fonts.widget, nullptr);
  EXPECT_NE(fonts.ForSize(60.0f), nullptr);
  ImGui::DestroyContext(context);
  listening.Reset();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("/nonexistent/font.ttf"), std::string::npos);
  EXPECT_NE(warnings[0].find("built-in font"), std::string::npos);
}

TEST(WindowFonts, TheDisplayFontLoadsInSeveralSizes) {
  if (!engine::IsFontFile(engine::kDefaultDisplayFont)) GTEST_SKIP() << engine::kDefaultDisplayFont << " is not installed";
  ImGuiContext* context = ImGui::CreateContext();
  engine::UIFonts fonts = engine::UIFonts::Load(*ImGui::GetIO().Fonts, engine::kDefaultDisplayFont, "");
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  EXPECT_TRUE(fonts.displayFromFile);
  ASSERT_GE(fonts.display.size(), 2u);
  // A size is drawn from the loaded font nearest above it.
  EXPECT_EQ(fonts.ForSize(20.0f), fonts.display.front());
  EXPECT_EQ(fonts.ForSize(500.0f), fonts.display.back());
  EXPECT_GE(fonts.ForSize(50.0f)->FontSize, 45.0f);
  EXPECT_FALSE(engine::IsFontFile(CUBEFLOW_SOURCE_DIR "/CMakeLists.txt"));
  ImGui::DestroyContext(context);
}

}  // namespace

#pragma once
// The runtime: scenes from a build list and the frame loop with its phases
// and time, over its objects (ObjectRegistry), delayed calls and routines
// (Scheduler) and tweens.
//
// Index: the current runtime (Scope, Current), time, scenes, objects,
// construction batches, subsystems (input, random, tweens, assets), frame
// services, backend, frames.
//
// Frame: input (the UI buttons under this frame's presses and with its keys as
// hotkeys are pressed, headless too) and frame services -> Update (creation order) -> tweens ->
// delayed calls and routines that are due -> deferred destroys and scene
// load -> render and GUI pass. A component callback, delayed call, tween
// completion, routine step or frame service that throws is written to the
// log as an exception (Log::Guard) and the frame goes on.
//
// Threads: main thread only, the thread that created the runtime. Its entry
// points (frames, scene loads, creating and destroying objects, frame
// services, delayed calls and routines) assert it; work from other threads
// reaches the main thread through NativeBridge::SendMessage or a queue of
// the caller's that a frame service drains.
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Assets.h"
#include "engine/Clock.h"
#include "engine/Component.h"
#include "engine/Event.h"
#include "engine/FrameServiceWake.h"
#include "engine/Input.h"
#include "engine/Object.h"
#include "engine/ObjectRegistry.h"
#include "engine/Random.h"
#include "engine/Routine.h"
#include "engine/Scheduler.h"
#include "engine/Subscription.h"
#include "engine/Tween.h"

namespace engine {

class Camera;
class Runtime;

// The screen a headless run lays its UI out on, in pixels.
inline constexpr glm::vec2 kHeadlessScreen{1280.0f, 720.0f};

// The phases of a frame, in order; Idle between frames.
enum class FramePhase { Idle, Input, Update, Tweens, DelayedCalls, Routines, EndOfFrame, Render };
const char* FramePhaseName(FramePhase phase);

// Where frames are shown and input comes from. The headless backend is no
// backend at all (SetBackend(nullptr)): nothing is drawn, no GUI pass runs,
// input comes only from what is queued, and all UI state stays inspectable.
class Backend {
 public:
  virtual ~Backend() = default;
  // Feeds the runtime's input for the coming frame.
  virtual void PollInput(Runtime&) {}
  // Screen size in the units UI layout and presses use; headless runs lay the
  // UI out on kHeadlessScreen.
  virtual glm::vec2 ScreenSize() const;
  // Draws the frame; a backend with immediate-mode drawing runs the GUI pass.
  virtual void Render(Runtime&) {}
  virtual bool QuitRequested() const { return false; }
};

using SceneBuilder = std::function<void(Runtime&)>;

class Runtime {
 public:
  explicit Runtime(std::unique_ptr<FrameClock> clock = std::make_unique<VirtualFrameClock>());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Makes a runtime the current one while it lasts. The runtime opens one
  // around its frames, scene loads, GUI passes and callbacks; code that
  // reaches a runtime from outside those (a session, a tool, a test, a bench)
  // opens its own. Scopes nest and may end in any order; one whose runtime
  // is gone counts as ended.
  class Scope {
   public:
    // Inline: the runtime opens one around every callback.
    explicit Scope(Runtime& runtime) : runtime_(&runtime), outer_(innermost_) { innermost_ = this; }
    ~Scope() {
      if (innermost_ == this) {
        innermost_ = outer_;
      } else {
        Unlink();
      }
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class Runtime;
    // Ends a scope that is not the innermost.
    void Unlink();
    static inline Scope* innermost_ = nullptr;  // each links to the one it was opened in
    Runtime* runtime_;
    Scope* outer_;
  };

  // The runtime of the innermost open scope; with none open an assert line
  // and an abort.
  static Runtime& Current();
  // The same, or nullptr with no scope open.
  static Runtime* CurrentOrNull();

  const FrameTime& time() const { return time_; }
  FramePhase phase() const { return phase_; }
  // The moment that work scheduled now counts from: the frame's game time,
  // or, inside a delayed call, a routine step or a tween's completion, the
  // moment that was due. Chained delays so keep exact time at any frame rate.
  // A zero wait or delay that could only run on a later frame counts from
  // that frame.
  double Now() const { return scheduler_.Now(); }
  // A change makes every frame service due, so that those waiting for a
  // moment of game time work out their due again.
  void SetTimeScale(float scale);
  // While the platform covers the game (a full-screen ad that the player
  // closes), game time stands still, as a mobile platform pauses an app under
  // another's screen; frames, real time, input and drawing go on.
  void SetCovered(bool covered) { covered_ = covered; }

  // Scenes.
  void SetBuildList(std::vector<SceneBuilder> scenes) { buildList_ = std::move(scenes); }
  int sceneCount() const { return static_cast<int>(buildList_.size()); }
  int activeSceneIndex() const { return activeScene_; }
  // Replaces the loaded scenes, keeping objects that survive scene loads. During
  // a frame, a GUI pass or another load it happens when that ends; otherwise at
  // once. An index outside the build list is an error and changes nothing.
  bool LoadScene(int index);
  Event<int> SceneLoaded;

  // Objects (see ObjectRegistry).
  Object& CreateObject(std::string name, Object* parent = nullptr);
  // A copy of original and its children with every clonable component.
  Object& Instantiate(const Object& original, Object* parent = nullptr);
  // Destroyed at the end of the frame; reads as absent at once (it also leaves
  // its parent's children at once).
  void Destroy(Object& object);
  void Destroy(Component& component);
  void DestroyImmediate(Object& object);
  Object* FindActiveObject(const std::string& name) const { return objects_.FindActive(name); }
  template <class T>
  T* FindFirstActive() const {
    return objects_.FindFirstActive<T>();
  }
  template <class T>
  std::vector<T*> FindAllActive() const {
    return objects_.FindAllActive<T>();
  }
  Camera* MainCamera() const;
  size_t objectCount() const { return objects_.count(); }
  // Every live object, in creation order.
  std::vector<Object*> Objects() const { return objects_.Objects(); }
  // The live objects that carry a UI button, in creation order: what
  // hit-testing and hotkeys look through.
  std::vector<Object*> ButtonObjects() const { return objects_.ButtonObjects(); }

  // Construction batch: components added inside it are created (Awake) when
  // the outermost batch ends, so scene fields can be set first.
  void BeginConstruction() { objects_.BeginConstruction(); }
  void EndConstruction() { objects_.EndConstruction(); }

  Input& input() { return input_; }
  Random& random() { return random_; }
  TweenManager& tweens() { return tweens_; }
  // Meshes and sprites the scenes name, for the backends to draw.
  Assets& assets() { return assets_; }
  const Assets& assets() const { return assets_; }

  // Runs `service` once per frame before Update (web polling, message
  // delivery...) until the handle goes; the handle may outlive the runtime.
  // Services added during a round run from the next frame on; removed ones
  // are not called again.
  Subscription SubscribeFrameService(std::function<void()> service);
  // A frame service that sleeps: it runs on its first frame, then returns the
  // unscaled time it next needs to run at, kServiceNextFrame or
  // kServiceUntilWoken; frames before that skip it unless `wake` wakes it.
  // One that throws runs again on the next frame.
  Subscription SubscribeFrameService(std::function<double()> service, FrameServiceWake wake);
  static constexpr double kServiceNextFrame = -std::numeric_limits<double>::infinity();
  static constexpr double kServiceUntilWoken = std::numeric_limits<double>::infinity();
  // A due for a service that waits for a moment of game time: an unscaled
  // time by which game time cannot yet have passed `gameTime`. At a time scale
  // of at most 1 game time never gains on unscaled time (a cover and the
  // longest step only hold it back); the due is at most a second ahead and a
  // microsecond early, so the rounding of the two clocks' sums never makes it
  // late. At a larger scale, the next frame.
  double ServiceDueAtGameTime(double gameTime) const;

  void SetBackend(Backend* backend) { backend_ = backend; }
  Backend* backend() const { return backend_; }

  void Step();
  void StepFrames(int frames);
  // Steps frames until `seconds` of real (unscaled) time have passed, so it
  // ends also while the time scale is 0.
  void StepSeconds(double seconds);
  // OnGUI of every enabled component on an active object.
  void RunGuiPass();

  size_t PendingDelayedCalls() const { return scheduler_.PendingDelayedCalls(); }
  size_t RunningRoutines() const { return scheduler_.RunningRoutines(); }

 private:
  friend class Component;
  friend class Object;
  friend class Transform;
  struct FrameService {
    std::function<double()> run;
    FrameServiceWake wake;
    double due = kServiceNextFrame;  // unscaled time
    bool removed = false;
  };

  void ScheduleInvoke(Component& component, const std::string& name, double delay);
  void StartRoutine(Component& owner, Routine routine);
  // Aborts with an assert line when called off the runtime's thread.
  void AssertMainThread(const char* entry) const {
    if (std::this_thread::get_id() != mainThread_) MainThreadViolated(entry);
  }
  [[noreturn]] static void MainThreadViolated(const char* entry);
  void DispatchPresses();
  void RunFrameServices();
  void FlushPendingWork();
  void PerformSceneLoad(int index);

  std::thread::id mainThread_ = std::this_thread::get_id();
  std::unique_ptr<FrameClock> clock_;
  FrameTime time_;
  bool covered_ = false;
  Scheduler scheduler_{*this, time_};
  ObjectRegistry objects_{*this, scheduler_};
  Input input_;
  Random random_;
  TweenManager tweens_;
  Assets assets_;
  Backend* backend_ = nullptr;
  std::vector<SceneBuilder> buildList_;
  int activeScene_ = -1;
  int pendingScene_ = -1;
  int busy_ = 0;  // frames, GUI passes and scene loads in progress
  FramePhase phase_ = FramePhase::Idle;
  std::vector<std::shared_ptr<FrameService>> services_;
  double servicesDue_ = kServiceNextFrame;  // the earliest due of services_ after the last round
  unsigned long long servicesWakesSeen_ = 0;  // the wakes counted before the last round
  int servicesRunning_ = 0;
  bool servicesRemoved_ = false;  // some were removed during a round, which sweeps them out at its end
};

// The current runtime's tween manager.
inline TweenManager& Tweens() { return Runtime::Current().tweens(); }

}  // namespace engine

// The runtime: lifecycle, scenes, destroy, delayed calls, routines, events,
// time, the log and the headless harness.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Harness.h"
#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "support/LogCapture.h"

using namespace engine;

namespace {

using Journal = std::shared_ptr<std::vector<std::string>>;

// Writes every lifecycle call into a journal.
class Probe : public Clonable<Probe> {
 public:
  Journal journal = std::make_shared<std::vector<std::string>>();
  std::string tag = "probe";
  int setting = 0;
  int awakeSawSetting = -1;
  int updates = 0;
  std::function<void(Probe&)> onUpdate;
  std::function<void(Probe&)> onDestroy;

  void Awake() override {
    awakeSawSetting = setting;
    Note("Awake");
  }
  void OnEnable() override { Note("OnEnable"); }
  void OnDisable() override { Note("OnDisable"); }
  void Update() override {
    ++updates;
    Note("Update");
    if (onUpdate) onUpdate(*this);
  }
  void OnGUI() override { Note("OnGUI"); }
  void OnDestroy() override {
    Note("OnDestroy");
    if (onDestroy) onDestroy(*this);
  }
  void Note(const std::string& what) { journal->push_back(tag + "." + what); }
  void Register(const std::string& name, std::function<void()> operation) {
    RegisterInvokable(name, std::move(operation));
  }
};

std::vector<std::string> Only(const Journal& journal, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& line : *journal) {
    if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

class RuntimeTest : public ::testing::Test {
 protected:
  Harness h;
  Runtime& rt = h.runtime();
  long long Frame() const { return h.Time().frameCount; }
};

// ------------------------------------------------------------------ lifecycle

TEST_F(RuntimeTest, LifecycleFollowsActivityEnabledFlagAndDestroy) {
  Object& object = rt.CreateObject("a");
  auto& probe = object.AddComponent<Probe>();
  const Journal journal = probe.journal;
  EXPECT_EQ(*journal, (std::vector<std::string>{"probe.Awake", "probe.OnEnable"}));

  h.StepFrames(2);
  EXPECT_EQ(probe.updates, 2);

  probe.SetEnabled(false);
  h.StepFrames(1);
  EXPECT_EQ(probe.updates, 2);
  probe.SetEnabled(true);
  object.SetActive(false);
  h.StepFrames(1);
  EXPECT_EQ(probe.updates, 2);
  object.SetActive(true);
  h.StepFrames(1);
  EXPECT_EQ(probe.updates, 3);

  rt.DestroyImmediate(object);
  EXPECT_EQ(*journal,
            (std::vector<std::string>{"probe.Awake", "probe.OnEnable", "probe.Update", "probe.Update",
                                      "probe.OnDisable", "probe.OnEnable", "probe.OnDisable", "probe.OnEnable",
                                      "probe.Update", "probe.OnDisable", "probe.OnDestroy"}));
}

TEST_F(RuntimeTest, ComponentOnInactiveObjectWakesWhenActivated) {
  Object& parent = rt.CreateObject("parent");
  parent.SetActive(false);
  Object& child = rt.CreateObject("child", &parent);
  auto& probe = child.AddComponent<Probe>();
  EXPECT_TRUE(probe.journal->empty());
  h.StepFrames(1);
  EXPECT_EQ(probe.updates, 0);

  // Activated inside a construction batch: woken when the batch ends.
  rt.BeginConstruction();
  parent.SetActive(true);
  EXPECT_TRUE(probe.journal->empty());
  rt.EndConstruction();
  EXPECT_EQ(*probe.journal, (std::vector<std::string>{"probe.Awake", "probe.OnEnable"}));
}

TEST_F(RuntimeTest, AwakeOfSceneComponentsRunsAfterTheBuilderSetTheirFields) {
  Probe* built = nullptr;
  bool builderDone = false;
  bool awakeBeforeBuilderEnded = false;
  rt.SetBuildList({[&](Runtime& r) {
    built = &r.CreateObject("scene").AddComponent<Probe>();
    built->onUpdate = nullptr;
    built->setting = 42;
    awakeBeforeBuilderEnded = !built->journal->empty();
    builderDone = true;
  }});
  ASSERT_TRUE(h.LoadScene(0));
  ASSERT_TRUE(builderDone);
  EXPECT_FALSE(awakeBeforeBuilderEnded);
  EXPECT_EQ(built->awakeSawSetting, 42);
}

TEST_F(RuntimeTest, GuiPassReachesEnabledComponentsOnActiveObjects) {
  auto& shown = rt.CreateObject("shown").AddComponent<Probe>();
  auto& disabled = rt.CreateObject("disabled").AddComponent<Probe>();
  disabled.SetEnabled(false);
  auto& hidden = rt.CreateObject("hidden").AddComponent<Probe>();
  hidden.gameObject().SetActive(false);
  rt.RunGuiPass();
  EXPECT_EQ(Only(shown.journal, "OnGUI").size(), 1u);
  EXPECT_TRUE(Only(disabled.journal, "OnGUI").empty());
  EXPECT_TRUE(Only(hidden.journal, "OnGUI").empty());
}

TEST_F(RuntimeTest, FrameRunsItsPhasesInOrder) {
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) { seen.push_back(what + "@" + FramePhaseName(rt.phase())); };
  struct Recorder : Backend {
    std::function<void(const std::string&)> note;
    void PollInput(Runtime&) override { note("poll"); }
    void Render(Runtime& r) override {
      note("render");
      r.RunGuiPass();
    }
  } backend;
  backend.note = note;
  rt.SetBackend(&backend);

  struct Gui : Component {
    std::function<void()> onGui;
    void OnGUI() override { onGui(); }
  };
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  auto& gui = rt.CreateObject("gui").AddComponent<Gui>();
  gui.onGui = [&] { note("gui"); };
  Object& doomed = rt.CreateObject("doomed");
  doomed.AddComponent<Probe>().onDestroy = [&](Probe&) { note("destroy"); };
  probe.Register("Op", [&] { note("call"); });
  probe.onUpdate = [&](Probe& self) {
    if (self.updates > 1) return;
    note("update");
    self.Invoke("Op", 0.0f);
    rt.tweens().Scale(self.gameObject(), 2.0f, 0.0f).OnComplete([&] { note("tween"); });
    self.StartRoutine([](std::function<void(const std::string&)> n) -> Routine {
      co_await NextFrame();
      n("routine");
    }(note));
    rt.Destroy(doomed);
  };
  note("before");
  h.StepFrames(2);
  rt.SetBackend(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"before@idle", "poll@input", "update@update", "tween@tweens",
                                            "call@delayed calls", "destroy@end of frame", "render@render",
                                            "gui@render", "poll@input", "routine@routines", "render@render",
                                            "gui@render"}));
}

TEST_F(RuntimeTest, ParticleEffectRemembersItsPlays) {
  auto& effect = rt.CreateObject("stars").AddComponent<ParticleEffect>();
  EXPECT_EQ(effect.playCount(), 0);
  EXPECT_LT(effect.lastPlayTime(), 0);
  h.StepFrames(30);
  effect.Play();
  effect.Play();
  EXPECT_EQ(effect.playCount(), 2);
  EXPECT_DOUBLE_EQ(effect.lastPlayTime(), h.Time().time);
}

TEST(ServicesTest, InstalledWallClockServesUntilRemoved) {
  ManualWallClock manual(std::chrono::system_clock::time_point(std::chrono::hours(24 * 365)), 3600);
  InstallWallClock(&manual);
  EXPECT_EQ(Wall().UtcNow(), manual.UtcNow());
  manual.Advance(std::chrono::seconds(90));
  EXPECT_EQ(Wall().UtcNow(), std::chrono::system_clock::time_point(std::chrono::hours(24 * 365) + std::chrono::seconds(90)));
  EXPECT_EQ(Wall().LocalOffsetSeconds(Wall().UtcNow()), 3600);
  InstallWallClock(nullptr);
  EXPECT_GT(Wall().UtcNow(), manual.UtcNow()) << "back on the system clock";
}

// --------------------------------------------------------- destroy, absence

enum class DestroyWay { Deferred, AtOnce };

class DestroyedReadsAbsent : public RuntimeTest, public ::testing::WithParamInterface<DestroyWay> {};

TEST_P(DestroyedReadsAbsent, Everywhere) {
  Object& parent = rt.CreateObject("parent");
  Object& first = rt.CreateObject("first", &parent);
  Object& doomed = rt.CreateObject("doomed", &parent);
  Object& last = rt.CreateObject("last", &parent);
  Object& grandchild = rt.CreateObject("grandchild", &doomed);
  auto& probe = doomed.AddComponent<Probe>();
  const Journal journal = probe.journal;
  auto& deeper = grandchild.AddComponent<Camera>();
  Ref<Object> objectRef(doomed);
  Ref<Probe> componentRef(probe);
  Ref<Object> grandchildRef(grandchild);
  Ref<Camera> deeperRef(deeper);

  if (GetParam() == DestroyWay::Deferred) {
    rt.Destroy(doomed);
    EXPECT_TRUE(Only(journal, "OnDestroy").empty()) << "deferred to the end of the frame";
  } else {
    rt.DestroyImmediate(doomed);
  }

  EXPECT_FALSE(objectRef);
  EXPECT_EQ(componentRef.Get(), nullptr);
  EXPECT_FALSE(grandchildRef);
  EXPECT_FALSE(deeperRef);
  EXPECT_EQ(rt.FindActiveObject("doomed"), nullptr);
  EXPECT_EQ(rt.FindActiveObject("grandchild"), nullptr);
  EXPECT_EQ(rt.FindFirstActive<Probe>(), nullptr);
  EXPECT_EQ(rt.MainCamera(), nullptr);
  EXPECT_EQ(h.Find("doomed"), nullptr);
  EXPECT_EQ(parent.transform().childCount(), 2);
  EXPECT_EQ(parent.transform().children(), (std::vector<Object*>{&first, &last}));
  EXPECT_EQ(last.transform().GetSiblingIndex(), 1);
  EXPECT_EQ(rt.objectCount(), 3u);

  h.StepFrames(1);
  EXPECT_EQ(Only(journal, "OnDestroy").size(), 1u);
  EXPECT_EQ(rt.objectCount(), 3u);
  EXPECT_EQ(parent.transform().childCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ways, DestroyedReadsAbsent, ::testing::Values(DestroyWay::Deferred, DestroyWay::AtOnce));

TEST_F(RuntimeTest, DeferredDestroyRunsOnDestroyAtTheEndOfTheFrame) {
  Object& object = rt.CreateObject("a");
  auto& probe = object.AddComponent<Probe>();
  Journal journal = probe.journal;
  auto& killer = rt.CreateObject("killer").AddComponent<Probe>();
  killer.tag = "killer";
  killer.journal = journal;
  killer.onUpdate = [&](Probe&) { rt.Destroy(object); };
  h.StepFrames(1);
  // The killer's Update comes after the victim's; OnDestroy follows in the same frame.
  EXPECT_EQ(*journal, (std::vector<std::string>{"probe.Awake", "probe.OnEnable", "probe.Update", "killer.Update",
                                                "probe.OnDisable", "probe.OnDestroy"}));
}

TEST_F(RuntimeTest, DestroyedComponentLeavesItsObject) {
  Object& object = rt.CreateObject("a");
  auto& probe = object.AddComponent<Probe>();
  auto& camera = object.AddComponent<Camera>();
  Journal journal = probe.journal;
  rt.Destroy(probe);
  EXPECT_EQ(object.GetComponent<Probe>(), nullptr);
  EXPECT_EQ(object.GetComponent<Camera>(), &camera);
  h.StepFrames(1);
  EXPECT_EQ(object.components().size(), 1u);
  EXPECT_EQ(Only(journal, "OnDestroy").size(), 1u);
}

TEST_F(RuntimeTest, ComponentDestroyQueuedBeforeItsObjectGoesAtOnce) {
  Object& object = rt.CreateObject("a");
  auto& probe = object.AddComponent<Probe>();
  Journal journal = probe.journal;
  rt.Destroy(probe);
  rt.DestroyImmediate(object);  // frees the object before the queued component is handled
  h.StepFrames(1);
  EXPECT_EQ(Only(journal, "OnDestroy").size(), 1u);
}

TEST_F(RuntimeTest, UpdateMayDestroyItsOwnObjectAtOnce) {
  Object& object = rt.CreateObject("a");
  auto& first = object.AddComponent<Probe>();
  auto& second = object.AddComponent<Probe>();
  Journal secondJournal = second.journal;
  first.onUpdate = [&](Probe& self) { rt.DestroyImmediate(self.gameObject()); };
  h.StepFrames(2);
  EXPECT_EQ(rt.objectCount(), 0u);
  EXPECT_TRUE(Only(secondJournal, "Update").empty());
}

// An Update that removes an earlier object at once and creates a new one:
// the pass goes on with the next object in creation order; the new one
// starts next frame.
TEST_F(RuntimeTest, UpdatesThatChangeTheObjectsKeepCreationOrder) {
  std::vector<std::string> order;
  auto add = [&](const std::string& name) -> Probe& {
    auto& probe = rt.CreateObject(name).AddComponent<Probe>();
    probe.onUpdate = [&order, name](Probe&) { order.push_back(name); };
    return probe;
  };
  Probe& first = add("a");
  Probe& second = add("b");
  add("c");
  bool changed = false;
  second.onUpdate = [&](Probe&) {
    order.push_back("b");
    if (changed) return;
    changed = true;
    rt.DestroyImmediate(first.gameObject());
    add("d");
  };
  h.StepFrames(1);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  order.clear();
  h.StepFrames(1);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "d"}));
}

TEST_F(RuntimeTest, OnDestroyMayDestroyASiblingAtOnce) {
  Object& parent = rt.CreateObject("parent");
  Object& a = rt.CreateObject("a", &parent);
  Object& b = rt.CreateObject("b", &parent);
  auto& probe = a.AddComponent<Probe>();
  b.AddComponent<Probe>();
  probe.onDestroy = [&](Probe&) { rt.DestroyImmediate(b); };
  rt.DestroyImmediate(parent);
  EXPECT_EQ(rt.objectCount(), 0u);
}

TEST_F(RuntimeTest, GuiPassMayDestroyAndLoad) {
  rt.SetBuildList({[](Runtime& r) { r.CreateObject("fresh"); }});
  Object& a = rt.CreateObject("a");
  auto& probe = a.AddComponent<Probe>();
  struct Gui : Component {
    std::function<void()> body;
    void OnGUI() override { body(); }
  };
  auto& gui = rt.CreateObject("gui").AddComponent<Gui>();
  gui.body = [&] {
    rt.DestroyImmediate(a);
    EXPECT_TRUE(rt.LoadScene(0));
    EXPECT_NE(h.Find("gui"), nullptr) << "the load waits for the end of the GUI pass";
  };
  (void)probe;
  rt.RunGuiPass();
  EXPECT_EQ(h.Find("gui"), nullptr);
  EXPECT_NE(h.Find("fresh"), nullptr);
}

// ------------------------------------------------------------ sibling order

TEST_F(RuntimeTest, SiblingIndexFollowsChildOrder) {
  Object& panel = rt.CreateObject("panel");
  std::vector<Object*> buttons;
  for (int i = 0; i < 4; ++i) buttons.push_back(&rt.CreateObject("b" + std::to_string(i), &panel));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(buttons[static_cast<size_t>(i)]->transform().GetSiblingIndex(), i);
    EXPECT_EQ(panel.transform().GetChild(i), buttons[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(panel.transform().GetChild(4), nullptr);
  EXPECT_EQ(panel.transform().GetChild(-1), nullptr);

  buttons[3]->transform().SetSiblingIndex(0);
  EXPECT_EQ(panel.transform().children(), (std::vector<Object*>{buttons[3], buttons[0], buttons[1], buttons[2]}));
  buttons[0]->transform().SetParent(nullptr);
  EXPECT_EQ(buttons[1]->transform().GetSiblingIndex(), 1);
  buttons[0]->transform().SetParent(&panel);
  EXPECT_EQ(buttons[0]->transform().GetSiblingIndex(), 3);

  // No cycles.
  panel.transform().SetParent(buttons[1]);
  EXPECT_EQ(panel.transform().parent(), nullptr);

  // A loop over the children may destroy them.
  for (Object* child : panel.transform().children()) rt.Destroy(*child);
  EXPECT_EQ(panel.transform().childCount(), 0);
  h.StepFrames(1);
  EXPECT_EQ(rt.objectCount(), 1u);
}

// ------------------------------------------------------------------ scenes

TEST_F(RuntimeTest, SceneLoadKeepsSurvivorsAndDropsTheRest) {
  std::vector<int> loaded;
  const auto loads = rt.SceneLoaded.Subscribe([&](int index) { loaded.push_back(index); });
  rt.SetBuildList({
      [](Runtime& r) {
        Object& keeper = r.CreateObject("keeper");
        r.CreateObject("keeperChild", &keeper);
        keeper.AddComponent<Probe>();
        keeper.DontDestroyOnLoad();
        r.CreateObject("start");
      },
      [](Runtime& r) { r.CreateObject("game"); },
  });
  EXPECT_EQ(rt.sceneCount(), 2);
  EXPECT_EQ(rt.activeSceneIndex(), -1);
  ASSERT_TRUE(h.LoadScene(0));
  Ref<Object> start(h.Find("start"));
  Ref<Probe> keeper(h.Find<Probe>("keeper"));
  ASSERT_TRUE(start && keeper);

  ASSERT_TRUE(h.LoadScene(1));
  EXPECT_EQ(rt.activeSceneIndex(), 1);
  EXPECT_FALSE(start);
  EXPECT_TRUE(keeper);
  EXPECT_NE(h.Find("keeper/keeperChild"), nullptr);
  EXPECT_NE(h.Find("game"), nullptr);
  EXPECT_TRUE(Only(keeper->journal, "OnDestroy").empty());

  // Loading scene 1 again replaces its objects too.
  Ref<Object> game(h.Find("game"));
  ASSERT_TRUE(h.LoadScene(1));
  EXPECT_FALSE(game);
  EXPECT_NE(h.Find("game"), nullptr);
  EXPECT_EQ(loaded, (std::vector<int>{0, 1, 1}));
}

TEST_F(RuntimeTest, InvalidSceneIndexIsAnErrorAndChangesNothing) {
  rt.SetBuildList({[](Runtime& r) { r.CreateObject("start"); }});
  ASSERT_TRUE(h.LoadScene(0));
  for (int index : {-1, 1, 7}) {
    LogCapture log;
    EXPECT_FALSE(h.LoadScene(index));
    EXPECT_TRUE(log.Has(LogType::Error, "Cannot load scene " + std::to_string(index)));
    h.StepFrames(1);
    EXPECT_EQ(rt.activeSceneIndex(), 0);
    EXPECT_NE(h.Find("start"), nullptr);
  }
}

TEST_F(RuntimeTest, SceneLoadDuringAFrameHappensAtItsEnd) {
  rt.SetBuildList({
      [](Runtime& r) {
        auto& first = r.CreateObject("loader").AddComponent<Probe>();
        first.onUpdate = [](Probe& self) {
          if (self.updates == 2) self.runtime().LoadScene(1);
        };
        r.CreateObject("later").AddComponent<Probe>().tag = "later";
      },
      [](Runtime& r) { r.CreateObject("game"); },
  });
  ASSERT_TRUE(h.LoadScene(0));
  Journal later = h.Find<Probe>("later")->journal;
  h.StepFrames(1);
  EXPECT_EQ(rt.activeSceneIndex(), 0);
  h.StepFrames(1);
  // The rest of the frame still ran over the old scene.
  EXPECT_EQ(Only(later, "Update").size(), 2u);
  EXPECT_EQ(Only(later, "OnDestroy").size(), 1u);
  EXPECT_EQ(rt.activeSceneIndex(), 1);
  EXPECT_NE(h.Find("game"), nullptr);
  EXPECT_EQ(h.Find("loader"), nullptr);
}

TEST_F(RuntimeTest, LoadAskedForWhileLoadingFollowsThatLoad) {
  std::vector<int> loaded;
  const auto loads = rt.SceneLoaded.Subscribe([&](int index) { loaded.push_back(index); });
  struct Boot : Component {
    void Awake() override { runtime().LoadScene(1); }
  };
  rt.SetBuildList({
      [](Runtime& r) { r.CreateObject("boot").AddComponent<Boot>(); },
      [](Runtime& r) { r.CreateObject("game"); },
  });
  ASSERT_TRUE(h.LoadScene(0));
  EXPECT_EQ(loaded, (std::vector<int>{0, 1}));
  EXPECT_EQ(rt.activeSceneIndex(), 1);
  EXPECT_EQ(h.Find("boot"), nullptr);
  EXPECT_NE(h.Find("game"), nullptr);
}

TEST_F(RuntimeTest, FindFirstActiveSkipsInactiveAndTakesCreationOrder) {
  Object& hidden = rt.CreateObject("hidden");
  hidden.AddComponent<Camera>();
  hidden.SetActive(false);
  auto& first = rt.CreateObject("first").AddComponent<Camera>();
  rt.CreateObject("second").AddComponent<Camera>();
  EXPECT_EQ(rt.FindFirstActive<Camera>(), &first);
  EXPECT_EQ(rt.MainCamera(), &first);
  EXPECT_EQ(rt.FindAllActive<Camera>().size(), 2u);
  EXPECT_EQ(rt.FindActiveObject("hidden"), nullptr);
  EXPECT_EQ(h.Find("hidden"), &hidden) << "the harness sees inactive objects too";
}

// ------------------------------------------------------------- instantiate

class Spinner : public Clonable<Spinner> {
 public:
  float speed = 1;
  Event<> Spun;
  Object* awokenOn = nullptr;
  void Awake() override { awokenOn = &gameObject(); }
};

TEST_F(RuntimeTest, InstantiateClonesComponentsAndChildren) {
  auto material = std::make_shared<Material>();
  material->color = Color(1, 0, 0);
  Object& original = rt.CreateObject("figure");
  original.transform().localPosition = {1, 2, 3};
  original.transform().localScale = glm::vec3(2);
  auto& spinner = original.AddComponent<Spinner>();
  spinner.speed = 5;
  int originalSpins = 0;
  const auto spins = spinner.Spun.Subscribe([&] { ++originalSpins; });
  auto& renderer = original.AddComponent<MeshRenderer>();
  renderer.SetMaterial(material);
  renderer.material().color = Color(0, 1, 0);  // the original's own copy
  Object& child0 = rt.CreateObject("c0", &original);
  child0.AddComponent<Camera>().fieldOfView = 70;
  Object& child1 = rt.CreateObject("c1", &original);
  child1.SetActive(false);
  Object& lane = rt.CreateObject("lane");

  Object& clone = rt.Instantiate(original, &lane);
  EXPECT_EQ(clone.name(), "figure(Clone)");
  EXPECT_EQ(clone.transform().parent(), &lane);
  EXPECT_EQ(clone.transform().localPosition, glm::vec3(1, 2, 3));
  EXPECT_EQ(clone.transform().localScale, glm::vec3(2));
  auto* spinnerCopy = clone.GetComponent<Spinner>();
  ASSERT_NE(spinnerCopy, nullptr);
  EXPECT_NE(spinnerCopy, &spinner);
  EXPECT_EQ(spinnerCopy->speed, 5);
  EXPECT_EQ(spinnerCopy->awokenOn, &clone);
  EXPECT_EQ(&spinnerCopy->gameObject(), &clone);
  spinnerCopy->Spun.Raise();
  EXPECT_EQ(originalSpins, 0) << "a clone's events start empty";

  ASSERT_EQ(clone.transform().childCount(), 2);
  Object* copy0 = clone.transform().GetChild(0);
  Object* copy1 = clone.transform().GetChild(1);
  EXPECT_EQ(copy0->name(), "c0");
  EXPECT_EQ(copy0->GetComponent<Camera>()->fieldOfView, 70);
  EXPECT_EQ(copy1->name(), "c1");
  EXPECT_FALSE(copy1->activeSelf());

  // The clone shares the material until it writes to its own copy.
  auto* rendererCopy = clone.GetComponent<MeshRenderer>();
  ASSERT_NE(rendererCopy, nullptr);
  EXPECT_EQ(rendererCopy->sharedMaterial, renderer.sharedMaterial);
  rendererCopy->material().color = Color(0, 0, 1);
  EXPECT_EQ(renderer.sharedMaterial->color, Color(0, 1, 0));
  EXPECT_EQ(material->color, Color(1, 0, 0));
  EXPECT_NE(rendererCopy->sharedMaterial, renderer.sharedMaterial);
}

TEST_F(RuntimeTest, RendererMakesANewCopyAfterItsMaterialWasReplaced) {
  auto a = std::make_shared<Material>();
  auto b = std::make_shared<Material>();
  auto& renderer = rt.CreateObject("r").AddComponent<MeshRenderer>();
  renderer.SetMaterial(a);
  renderer.material().color = Color(0, 0, 0);
  renderer.sharedMaterial = b;  // replaced directly
  renderer.material().color = Color(0.5f, 0.5f, 0.5f);
  EXPECT_EQ(a->color, Color());
  EXPECT_EQ(b->color, Color());
}

// ----------------------------------------------------------- delayed calls

enum class Phase { Update, DelayedCall, Routine, TweenCompletion, BetweenFrames };

struct ZeroDelayCase {
  const char* name;
  Phase from;
  int framesLater;  // frame on which the call runs, counted from the scheduling frame
};

class ZeroDelay : public RuntimeTest, public ::testing::WithParamInterface<ZeroDelayCase> {};

TEST_P(ZeroDelay, RunsAfterTheCurrentOperationOnALaterPass) {
  const auto& param = GetParam();
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  bool inside = false;
  bool ranInside = false;
  long long scheduledOn = -1;
  long long ranOn = -1;
  probe.Register("Target", [&] {
    ranInside = inside;
    ranOn = Frame();
  });
  auto schedule = [&] {
    inside = true;
    scheduledOn = Frame();
    probe.Invoke("Target", 0.0f);
    EXPECT_EQ(ranOn, -1) << "not inside the operation that scheduled it";
    inside = false;
  };
  probe.Register("Schedule", schedule);
  h.StepFrames(1);

  switch (param.from) {
    case Phase::Update:
      probe.onUpdate = [&](Probe&) {
        if (scheduledOn < 0) schedule();
      };
      break;
    case Phase::DelayedCall: probe.Invoke("Schedule", 0.0f); break;
    case Phase::Routine:
      probe.StartRoutine([](std::function<void()> body) -> Routine {
        co_await NextFrame();
        body();
      }(schedule));
      break;
    case Phase::TweenCompletion:
      rt.tweens().Scale(probe.gameObject(), 2.0f, 0.0f).OnComplete(schedule);
      break;
    case Phase::BetweenFrames: schedule(); break;
  }
  h.StepFrames(4);
  ASSERT_GE(scheduledOn, 0);
  EXPECT_FALSE(ranInside);
  EXPECT_EQ(ranOn - scheduledOn, param.framesLater);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ZeroDelay,
    ::testing::Values(ZeroDelayCase{"FromUpdate", Phase::Update, 0},
                      ZeroDelayCase{"FromDelayedCall", Phase::DelayedCall, 1},
                      ZeroDelayCase{"FromRoutine", Phase::Routine, 1},
                      ZeroDelayCase{"FromTweenCompletion", Phase::TweenCompletion, 0},
                      // Between frames the current frame is the last one stepped.
                      ZeroDelayCase{"BetweenFrames", Phase::BetweenFrames, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct DelayCase {
  const char* name;
  int framesBefore;  // frames stepped before scheduling
  float delay;
  int expectedFrames;
};

class DelayTiming : public RuntimeTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayTiming, DelayedCallRoutineAndTweenLandOnTheFrameTheyName) {
  const auto& param = GetParam();
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  h.StepFrames(param.framesBefore);

  long long callFrame = -1, routineFrame = -1, tweenFrame = -1;
  probe.Register("Op", [&] { callFrame = Frame(); });
  const long long start = Frame();
  bool scheduled = false;
  probe.onUpdate = [&](Probe& self) {
    if (std::exchange(scheduled, true)) return;
    self.Invoke("Op", param.delay);
    self.StartRoutine([](float delay, long long* frame, Runtime* r) -> Routine {
      co_await WaitSeconds(delay);
      *frame = r->time().frameCount;
    }(param.delay, &routineFrame, &rt));
    rt.tweens().Scale(self.gameObject(), 3.0f, param.delay).OnComplete([&] { tweenFrame = Frame(); });
  };
  h.StepFrames(param.expectedFrames + 3);
  EXPECT_EQ(callFrame - start - 1, param.expectedFrames);
  EXPECT_EQ(routineFrame - start - 1, param.expectedFrames);
  EXPECT_EQ(tweenFrame - start - 1, param.expectedFrames);
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayTiming,
                         ::testing::Values(DelayCase{"ThreeSecondsAtStart", 0, 3.0f, 180},
                                           DelayCase{"ThreeSecondsAfterTenMinutes", 36000, 3.0f, 180},
                                           DelayCase{"OneAndThreeQuarters", 17, 1.75f, 105},
                                           DelayCase{"PointEightSevenFive", 5, 0.875f, 53},
                                           DelayCase{"OneTenth", 3, 0.1f, 6},
                                           DelayCase{"OneFrame", 1, 1.0f / 60.0f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, DelayedCallsOfDestroyedComponentsNeverRun) {
  for (DestroyWay way : {DestroyWay::Deferred, DestroyWay::AtOnce}) {
    Object& object = rt.CreateObject("a");
    auto& probe = object.AddComponent<Probe>();
    int ran = 0;
    probe.Register("Op", [&] { ++ran; });
    probe.Invoke("Op", 0.0f);
    probe.Invoke("Op", 0.5f);
    if (way == DestroyWay::Deferred) {
      rt.Destroy(object);
    } else {
      rt.DestroyImmediate(object);
    }
    h.StepSeconds(1);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(rt.PendingDelayedCalls(), 0u);
  }
}

TEST_F(RuntimeTest, DelayedCallsRunInDueOrderAndAnUnknownNameIsAnError) {
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  std::vector<std::string> order;
  for (const char* name : {"A", "B", "C"}) probe.Register(name, [&order, name] { order.push_back(name); });
  probe.Invoke("C", 0.5f);
  probe.Invoke("A", 0.25f);
  probe.Invoke("B", 0.25f);
  LogCapture log;
  probe.Invoke("Missing", 0.0f);
  h.StepSeconds(1);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(log.Has(LogType::Error, "Missing"));
}

struct ChainCase {
  const char* name;
  enum Kind { DelayedCalls, RoutineWaits, Tweens } kind;
};

class ChainedTime : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainedTime, HopsCountFromTheMomentThatWasDueNotFromTheFrame) {
  // Ten hops of 0.05 s on a 30 fps clock: each hop lands between frames, yet
  // the chain ends at 0.5 s (frame 15), not at ten whole frames' delays.
  Harness h({}, 30);
  Runtime& rt = h.runtime();
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  std::vector<double> moments;
  long long endFrame = -1;
  std::function<void()> hop = [&] {
    moments.push_back(rt.Now());
    if (moments.size() == 10) {
      endFrame = h.Time().frameCount;
      return;
    }
    switch (GetParam().kind) {
      case ChainCase::DelayedCalls: probe.Invoke("Hop", 0.05f); break;
      case ChainCase::Tweens: rt.tweens().LocalMoveX(probe.gameObject(), 1.0f, 0.05f).OnComplete(hop); break;
      case ChainCase::RoutineWaits: break;
    }
  };
  probe.Register("Hop", hop);
  switch (GetParam().kind) {
    case ChainCase::DelayedCalls: probe.Invoke("Hop", 0.05f); break;
    case ChainCase::Tweens: rt.tweens().LocalMoveX(probe.gameObject(), 1.0f, 0.05f).OnComplete(hop); break;
    case ChainCase::RoutineWaits:
      probe.StartRoutine([](std::function<void()>* body) -> Routine {
        for (int i = 0; i < 10; ++i) {
          co_await WaitSeconds(0.05f);
          (*body)();
        }
      }(&hop));
      break;
  }
  h.StepFrames(30);
  ASSERT_EQ(moments.size(), 10u);
  for (size_t i = 0; i < moments.size(); ++i) {
    EXPECT_NEAR(moments[i], 0.05 * static_cast<double>(i + 1), 1e-6) << "hop " << i;
  }
  EXPECT_EQ(endFrame, 15);
  EXPECT_EQ(rt.Now(), rt.time().time) << "outside the chain Now() is the frame's time";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChainedTime,
                         ::testing::Values(ChainCase{"DelayedCalls", ChainCase::DelayedCalls},
                                           ChainCase{"RoutineWaits", ChainCase::RoutineWaits},
                                           ChainCase{"Tweens", ChainCase::Tweens}),
                         [](const auto& info) { return std::string(info.param.name); });

class ZeroWaits : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ZeroWaits, ThatMustWaitForALaterFrameDoNotHoldTheClockBack) {
  // Thirty hops of 0 s, each on the next frame, then a hop of 0.5 s: the last
  // hop counts from the frame the thirtieth ran on.
  Harness h;
  Runtime& rt = h.runtime();
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  int hops = 0;
  long long lastZeroFrame = -1, finalFrame = -1;
  probe.Register("Final", [&] { finalFrame = h.Time().frameCount; });
  probe.Register("Hop", [&] {
    lastZeroFrame = h.Time().frameCount;
    if (++hops < 30) {
      probe.Invoke("Hop", 0.0f);
    } else {
      probe.Invoke("Final", 0.5f);
    }
  });
  switch (GetParam().kind) {
    case ChainCase::DelayedCalls: probe.Invoke("Hop", 0.0f); break;
    case ChainCase::RoutineWaits:
      probe.StartRoutine([](long long* last, long long* final, Harness* harness) -> Routine {
        for (int i = 0; i < 30; ++i) {
          co_await WaitSeconds(0);
          *last = harness->Time().frameCount;
        }
        co_await WaitSeconds(0.5);
        *final = harness->Time().frameCount;
      }(&lastZeroFrame, &finalFrame, &h));
      break;
    case ChainCase::Tweens: break;
  }
  h.StepFrames(120);
  ASSERT_GT(lastZeroFrame, 0);
  EXPECT_EQ(finalFrame - lastZeroFrame, 30);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZeroWaits,
                         ::testing::Values(ChainCase{"DelayedCalls", ChainCase::DelayedCalls},
                                           ChainCase{"RoutineWaits", ChainCase::RoutineWaits}),
                         [](const auto& info) { return std::string(info.param.name); });

// A callback that throws is written to the log as an exception; the frame and
// the runtime go on as if it had returned.
enum class Thrower { Awake, Update, DelayedCall, TweenCompletion, FrameService, OnDestroy, SetEnabled, Routine };

class ThrowingCallback : public RuntimeTest, public ::testing::WithParamInterface<Thrower> {};

TEST_P(ThrowingCallback, IsLoggedAndTheFrameGoesOn) {
  struct Faulty : Component {
    Thrower at;
    explicit Faulty(Thrower t) : at(t) {}
    void Awake() override {
      RegisterInvokable("Boom", [] { throw std::runtime_error("boom"); });
      if (at == Thrower::Awake) throw std::runtime_error("boom");
    }
    void Update() override {
      if (at == Thrower::Update) throw std::runtime_error("boom");
    }
    void OnDestroy() override {
      if (at == Thrower::OnDestroy) throw std::runtime_error("boom");
    }
    void OnEnable() override {
      if (armed) throw std::runtime_error("boom");
    }
    bool armed = false;
  };
  rt.SetBuildList({[](Runtime& r) { r.CreateObject("fresh"); }});
  LogCapture log;
  Object& object = rt.CreateObject("faulty");
  auto& faulty = object.AddComponent<Faulty>(GetParam());
  auto& later = rt.CreateObject("later").AddComponent<Probe>();
  auto& due = rt.CreateObject("due").AddComponent<Probe>();
  int dueRan = 0;
  due.Register("Op", [&] { ++dueRan; });
  Subscription service;
  switch (GetParam()) {
    case Thrower::DelayedCall: faulty.Invoke("Boom", 0.0f); break;
    case Thrower::TweenCompletion:
      rt.tweens().Scale(object, 2.0f, 0.0f).OnComplete([] { throw std::runtime_error("boom"); });
      break;
    case Thrower::FrameService: service = rt.SubscribeFrameService([] { throw std::runtime_error("boom"); }); break;
    case Thrower::OnDestroy: rt.Destroy(object); break;
    case Thrower::Routine:
      faulty.StartRoutine([]() -> Routine {
        co_await NextFrame();
        throw std::runtime_error("boom");
      }());
      break;
    case Thrower::SetEnabled:
      faulty.SetEnabled(false);
      faulty.armed = true;
      faulty.SetEnabled(true);
      break;
    default: break;
  }
  due.Invoke("Op", 0.0f);
  rt.tweens().Scale(later.gameObject(), 3.0f, 0.0f);
  h.StepFrames(1);
  EXPECT_TRUE(log.Has(LogType::Exception, "threw: boom"));
  EXPECT_EQ(later.updates, 1);
  EXPECT_EQ(dueRan, 1);
  EXPECT_EQ(later.gameObject().transform().localScale, glm::vec3(3));
  EXPECT_EQ(rt.Now(), rt.time().time);
  // Nothing is left half-done: a load outside a frame happens at once.
  ASSERT_TRUE(h.LoadScene(0));
  EXPECT_NE(h.Find("fresh"), nullptr);
  EXPECT_EQ(h.Find("later"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThrowingCallback,
                         ::testing::Values(Thrower::Awake, Thrower::Update, Thrower::DelayedCall,
                                           Thrower::TweenCompletion, Thrower::FrameService, Thrower::OnDestroy,
                                           Thrower::SetEnabled, Thrower::Routine));

// ----------------------------------------------------------------- routines

// Sets a flag when the routine frame holding it is destroyed.
struct Guard {
  bool* destroyed;
  ~Guard() { *destroyed = true; }
};

Routine Counting(int* steps, bool* destroyed) {
  Guard guard{destroyed};
  for (;;) {
    ++*steps;
    co_await NextFrame();
  }
}

enum class OwnerEnd { DestroyObject, DestroyObjectAtOnce, DestroyComponent, SceneLoad, RuntimeGone };

class RoutineEndsWithOwner : public ::testing::TestWithParam<OwnerEnd> {};

TEST_P(RoutineEndsWithOwner, FrameDestroyedAndNeverResumed) {
  int steps = 0;
  bool destroyed = false;
  {
    Harness h({[](Runtime& r) { r.CreateObject("owner").AddComponent<Probe>(); },
               [](Runtime& r) { r.CreateObject("next"); }});
    Runtime& rt = h.runtime();
    ASSERT_TRUE(h.LoadScene(0));
    auto* owner = h.Find<Probe>("owner");
    owner->StartRoutine(Counting(&steps, &destroyed));
    EXPECT_EQ(steps, 1) << "the first step runs at once";
    h.StepFrames(3);
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(rt.RunningRoutines(), 1u);

    switch (GetParam()) {
      case OwnerEnd::DestroyObject: rt.Destroy(owner->gameObject()); break;
      case OwnerEnd::DestroyObjectAtOnce: rt.DestroyImmediate(owner->gameObject()); break;
      case OwnerEnd::DestroyComponent: rt.Destroy(*owner); break;
      case OwnerEnd::SceneLoad: rt.LoadScene(1); break;
      case OwnerEnd::RuntimeGone: break;
    }
    if (GetParam() != OwnerEnd::RuntimeGone) {
      h.StepFrames(3);
      EXPECT_TRUE(destroyed);
      EXPECT_EQ(steps, 4);
      EXPECT_EQ(rt.RunningRoutines(), 0u);
    }
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(steps, 4);
}

INSTANTIATE_TEST_SUITE_P(Ends, RoutineEndsWithOwner,
                         ::testing::Values(OwnerEnd::DestroyObject, OwnerEnd::DestroyObjectAtOnce,
                                           OwnerEnd::DestroyComponent, OwnerEnd::SceneLoad, OwnerEnd::RuntimeGone));

TEST_F(RuntimeTest, RoutineThatDestroysItsOwnerEndsAtItsNextWait) {
  auto& owner = rt.CreateObject("owner").AddComponent<Probe>();
  int steps = 0;
  bool destroyed = false;
  owner.StartRoutine([](Runtime* r, Probe* self, int* steps, bool* destroyed) -> Routine {
    Guard guard{destroyed};
    co_await NextFrame();
    ++*steps;
    r->DestroyImmediate(self->gameObject());
    ++*steps;  // the step finishes
    co_await NextFrame();
    ++*steps;
  }(&rt, &owner, &steps, &destroyed));
  h.StepFrames(4);
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(rt.RunningRoutines(), 0u);
}

void StartCountingRoutine(Probe& owner, int* steps) {
  owner.StartRoutine([](int* s) -> Routine {
    for (;;) {
      ++*s;
      co_await NextFrame();
    }
  }(steps));
}

void EndRoutinesStartingOthers(Harness& h, DestroyWay way) {
  Runtime& rt = h.runtime();
  auto& doomed = rt.CreateObject("doomed").AddComponent<Probe>();
  auto& other = rt.CreateObject("other").AddComponent<Probe>();
  int otherSteps = 0;
  struct StartsOnDestroy {
    Probe* other;
    int* steps;
    ~StartsOnDestroy() { StartCountingRoutine(*other, steps); }
  };
  for (int i = 0; i < 8; ++i) {
    doomed.StartRoutine([](Probe* o, int* s) -> Routine {
      StartsOnDestroy local{o, s};
      for (;;) co_await NextFrame();
    }(&other, &otherSteps));
  }
  if (way == DestroyWay::Deferred) {
    rt.Destroy(doomed.gameObject());
    h.StepFrames(2);  // they end in the first frame and step once in the second
  } else {
    rt.DestroyImmediate(doomed.gameObject());
    EXPECT_EQ(otherSteps, 8);
    h.StepFrames(1);
  }
  EXPECT_EQ(rt.RunningRoutines(), 8u);
  EXPECT_EQ(otherSteps, 16);
}

TEST(RoutineTest, EndingARoutineMayStartAnother) {
  // A routine's locals run their destructors when it ends; one of them starts
  // a routine on a live component while the runtime walks its routines.
  for (DestroyWay way : {DestroyWay::Deferred, DestroyWay::AtOnce}) {
    SCOPED_TRACE(way == DestroyWay::Deferred ? "deferred" : "at once");
    Harness local;
    EndRoutinesStartingOthers(local, way);
  }
}

Routine Waits(std::vector<std::pair<std::string, long long>>* w, Runtime* r) {
  co_await WaitSeconds(0);
  w->push_back({"zero", r->time().frameCount});
  co_await NextFrame();
  w->push_back({"next", r->time().frameCount});
  co_await WaitSeconds(1);  // 120 frames at half speed
  w->push_back({"game", r->time().frameCount});
  co_await WaitRealSeconds(1);
  w->push_back({"real", r->time().frameCount});
  bool flag = false;
  int checks = 0;
  co_await WaitUntil([&] { return ++checks >= 3 || flag; });
  w->push_back({"until", r->time().frameCount});
}

TEST_F(RuntimeTest, RoutineWaitsInGameTimeRealTimeAndFrames) {
  // Started inside Update: even a wait of 0 s lasts until the next frame.
  auto& owner = rt.CreateObject("owner").AddComponent<Probe>();
  rt.SetTimeScale(0.5f);
  std::vector<std::pair<std::string, long long>> woke;
  long long start = -1;
  owner.onUpdate = [&](Probe& self) {
    if (start >= 0) return;
    start = Frame();
    self.StartRoutine(Waits(&woke, &rt));
  };
  h.StepFrames(400);
  ASSERT_EQ(woke.size(), 5u);
  EXPECT_EQ(woke[0], (std::pair<std::string, long long>{"zero", start + 1}));
  EXPECT_EQ(woke[1], (std::pair<std::string, long long>{"next", start + 2}));
  EXPECT_EQ(woke[2], (std::pair<std::string, long long>{"game", start + 122}));
  EXPECT_EQ(woke[3], (std::pair<std::string, long long>{"real", start + 182}));
  EXPECT_EQ(woke[4], (std::pair<std::string, long long>{"until", start + 185}));
}

TEST_F(RuntimeTest, RoutineCannotStartOnADestroyedComponent) {
  auto& owner = rt.CreateObject("owner").AddComponent<Probe>();
  rt.Destroy(owner);
  int steps = 0;
  auto held = std::make_shared<int>(0);
  LogCapture log;
  owner.StartRoutine([](int* s, std::shared_ptr<int>) -> Routine {
    ++*s;
    co_return;
  }(&steps, held));
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(held.use_count(), 1) << "the routine's frame is gone";
  EXPECT_EQ(rt.RunningRoutines(), 0u);
  EXPECT_TRUE(log.Has(LogType::Warning, "destroyed component"));
}

// A component kept alive elsewhere after its object has been freed (as a
// process-wide singleton may be) schedules nothing and does not crash.
TEST_F(RuntimeTest, ComponentWhoseObjectIsGoneSchedulesNothing) {
  Object& object = rt.CreateObject("owner");
  const auto kept = object.AddComponent<Probe>().SharedFromThis();
  auto& probe = static_cast<Probe&>(*kept);
  probe.Register("Later", [] { ADD_FAILURE() << "ran"; });
  rt.DestroyImmediate(object);
  ASSERT_FALSE(probe.HasObject());
  auto held = std::make_shared<int>(0);
  LogCapture log;
  probe.StartRoutine([](std::shared_ptr<int>) -> Routine { co_return; }(held));
  probe.Invoke("Later", 0.0f);
  EXPECT_EQ(held.use_count(), 1) << "the routine's frame is gone";
  EXPECT_EQ(rt.RunningRoutines(), 0u);
  EXPECT_EQ(rt.PendingDelayedCalls(), 0u);
  EXPECT_TRUE(log.Has(LogType::Warning, "object is gone"));
  h.StepFrames(2);
}

TEST_F(RuntimeTest, RoutineExceptionIsLoggedAndEndsTheRoutine) {
  auto& owner = rt.CreateObject("owner").AddComponent<Probe>();
  LogCapture log;
  owner.StartRoutine([]() -> Routine {
    co_await NextFrame();
    throw std::runtime_error("boom");
  }());
  h.StepFrames(2);
  EXPECT_TRUE(log.Has(LogType::Exception, "boom"));
  EXPECT_EQ(rt.RunningRoutines(), 0u);
}

// ------------------------------------------------------------------ events

TEST(EventTest, HandlersChangedWhileRaisedWaitOrStop) {
  Event<int> event;
  std::vector<std::string> calls;
  Subscription second;
  Subscription added;
  Subscription first = event.Subscribe([&](int v) {
    calls.push_back("first " + std::to_string(v));
    second.Reset();
    if (!added.Active()) added = event.Subscribe([&](int w) { calls.push_back("added " + std::to_string(w)); });
  });
  second = event.Subscribe([&](int v) { calls.push_back("second " + std::to_string(v)); });
  event.Raise(1);
  event.Raise(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2", "added 2"}));
}

TEST(EventTest, HandlerMayEndItsOwnSubscriptionAndRaiseAgain) {
  Event<> event;
  int calls = 0;
  Subscription self;
  self = event.Subscribe([&] {
    ++calls;
    self.Reset();
    event.Raise();
  });
  event.Raise();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(event.HasHandlers());
}

// A subscription ends when its handle goes, wherever the handle has been
// moved, and a handle that outlives what it subscribed to ends quietly.
TEST(SubscriptionTest, EndsWithItsHandleAndMayOutliveTheSource) {
  Event<int> event;
  int calls = 0;
  Subscription kept;
  {
    Subscription first = event.Subscribe([&](int) { ++calls; });
    event.Raise(1);
    kept = std::move(first);
    EXPECT_FALSE(first.Active());  // NOLINT(bugprone-use-after-move)
  }
  event.Raise(2);
  EXPECT_EQ(calls, 2) << "the moved handle still holds the handler";
  kept.Reset();
  EXPECT_FALSE(event.HasHandlers());
  event.Raise(3);
  EXPECT_EQ(calls, 2);

  int services = 0;
  Subscription service;
  {
    Runtime rt;
    service = rt.SubscribeFrameService([&] { ++services; });
    rt.Step();
    Subscription replaced = rt.SubscribeFrameService([&] { services += 100; });
    replaced = rt.SubscribeFrameService([&] { services += 10; });  // the first one ends here
    rt.Step();
  }
  EXPECT_EQ(services, 1 + 1 + 10);
  service.Reset();  // the runtime is gone: nothing happens

  std::atomic<int> lines{0};
  {
    Subscription listener = Log::Listen([&](LogType, const std::string&, const std::string&) { ++lines; });
    Log::Info("seen");
  }
  Log::Info("not seen");
  EXPECT_EQ(lines.load(), 1);
  {
    auto source = std::make_unique<Event<>>();
    Subscription outlives = source->Subscribe([] {});
    source.reset();
  }
}

// ------------------------------------------------------ time, random, input

TEST_F(RuntimeTest, TimeScaleScalesGameTimeOnly) {
  h.StepFrames(60);
  rt.SetTimeScale(0);
  h.StepSeconds(1);  // ends although game time stands still
  rt.SetTimeScale(2);
  h.StepFrames(30);
  EXPECT_EQ(h.Time().frameCount, 150);
  EXPECT_NEAR(h.Time().time, 2.0, 1e-9);
  EXPECT_NEAR(h.Time().unscaledTime, 2.5, 1e-9);
  EXPECT_NEAR(h.Time().deltaTime, 2.0 / 60.0, 1e-6);
  EXPECT_NEAR(h.Time().unscaledDeltaTime, 1.0 / 60.0, 1e-6);
}

TEST(HarnessTest, FramesPerSecondSetTheStep) {
  Harness h({}, 30);
  h.StepSeconds(3);
  EXPECT_EQ(h.Time().frameCount, 90);
  EXPECT_NEAR(h.Time().time, 3.0, 1e-9);
}

TEST_F(RuntimeTest, PressIsSeenDuringExactlyTheNextFrame) {
  std::vector<long long> pressedOn;
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  probe.onUpdate = [&](Probe& self) {
    if (self.runtime().input().PointerPressed()) pressedOn.push_back(Frame());
  };
  h.StepFrames(2);
  h.Press({10, 20});
  h.StepFrames(3);
  EXPECT_EQ(pressedOn, (std::vector<long long>{3}));
  EXPECT_EQ(rt.input().PointerPosition(), glm::vec2(10, 20));
}

TEST(RandomTest, SeededSequencesRepeatAndStayInRange) {
  Random a(7), b(7);
  for (int i = 0; i < 1000; ++i) {
    const int x = a.Range(0, 4);
    EXPECT_EQ(x, b.Range(0, 4));
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 4);
    const float v = a.Value();
    EXPECT_EQ(v, b.Value());
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  EXPECT_EQ(a.Range(3, 3), 3);
  a.InitState(7);
  Random c(7);
  EXPECT_EQ(a.Range(-5, 1000000), c.Range(-5, 1000000));
}

TEST(RandomTest, RangeCoversEveryValue) {
  Random r(1);
  std::vector<int> seen(4, 0);
  for (int i = 0; i < 4000; ++i) ++seen[static_cast<size_t>(r.Range(0, 4))];
  for (int count : seen) EXPECT_GT(count, 800);
}

TEST_F(RuntimeTest, FrameServiceRemovedDuringTheFrameIsNotCalled) {
  int laterCalls = 0;
  Subscription later;
  const auto first = rt.SubscribeFrameService([&] { later.Reset(); });
  later = rt.SubscribeFrameService([&] { ++laterCalls; });
  h.StepFrames(2);
  EXPECT_EQ(laterCalls, 0);
}

TEST_F(RuntimeTest, FrameServicesAddedDuringTheRoundStartNextFrame) {
  std::vector<std::string> calls;
  Subscription self;
  std::vector<Subscription> added;
  self = rt.SubscribeFrameService([&] {
    calls.push_back("first");
    // Enough new services to move the list while this one runs.
    for (int i = 0; i < 16; ++i) {
      added.push_back(rt.SubscribeFrameService([&calls, i] { if (i == 0) calls.push_back("added"); }));
    }
    self.Reset();
  });
  h.StepFrames(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
  h.StepFrames(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

// activeInHierarchy is kept, not walked: after every change it must agree
// with the walk up the parents.
TEST_F(RuntimeTest, ActiveInHierarchyFollowsEveryChange) {
  Object& root = rt.CreateObject("root");
  Object& middle = rt.CreateObject("middle", &root);
  Object& leaf = rt.CreateObject("leaf", &middle);
  Object& other = rt.CreateObject("other");
  const auto walked = [](const Object& o) {
    for (const Object* p = &o; p; p = p->transform().parent()) {
      if (!p->activeSelf()) return false;
    }
    return true;
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"root off", [&] { root.SetActive(false); }},
      {"leaf off under an inactive root", [&] { leaf.SetActive(false); }},
      {"root on", [&] { root.SetActive(true); }},
      {"leaf on", [&] { leaf.SetActive(true); }},
      {"other off", [&] { other.SetActive(false); }},
      {"middle under the inactive other", [&] { middle.transform().SetParent(&other); }},
      {"middle back to the root", [&] { middle.transform().SetParent(&root); }},
      {"middle to the top", [&] { middle.DontDestroyOnLoad(); }},
      {"middle under other again", [&] { middle.transform().SetParent(&other); }},
      {"clone of the inactive branch", [&] { rt.Instantiate(middle, &root); }},
      {"leaf destroyed leaves its parent", [&] { rt.Destroy(leaf); }},
      {"other on", [&] { other.SetActive(true); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    for (Object* o : rt.Objects()) EXPECT_EQ(o->activeInHierarchy(), walked(*o)) << what << ": " << o->name();
    EXPECT_EQ(leaf.activeInHierarchy(), walked(leaf)) << what;
  }
}

// Only components whose type has an Update are called each frame; one
// inherited from a base between them and Component counts, as does a private
// one, and a clone keeps it.
class UpdateCounter : public Clonable<UpdateCounter> {
 public:
  int updates = 0;
  void Update() override { ++updates; }
};
class InheritsUpdate : public Clonable<InheritsUpdate, UpdateCounter> {};
class PrivateUpdate : public Component {
 public:
  int updates = 0;

 private:
  void Update() override { ++updates; }
};

TEST_F(RuntimeTest, UpdateReachesInheritedPrivateAndClonedUpdates) {
  Object& object = rt.CreateObject("a");
  object.AddComponent<UIText>();
  auto& first = object.AddComponent<UpdateCounter>();
  auto& inherited = object.AddComponent<InheritsUpdate>();
  auto& hidden = object.AddComponent<PrivateUpdate>();
  Object& copy = rt.Instantiate(object);
  h.StepFrames(2);
  EXPECT_EQ(first.updates, 2);
  EXPECT_EQ(inherited.updates, 2);
  EXPECT_EQ(hidden.updates, 2);
  EXPECT_EQ(copy.GetComponent<InheritsUpdate>()->updates, 2);
  // One of the object's updating components gone: the others still run.
  rt.Destroy(first);
  h.StepFrames(1);
  EXPECT_EQ(inherited.updates, 3);
  EXPECT_EQ(hidden.updates, 3);
}

// Entry points called from another thread stop the program with an assert
// line instead of racing the frame.
TEST(RuntimeThreadDeathTest, EntryPointsAssertTheRuntimesThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Runtime rt;
  Object& object = rt.CreateObject("a");
  const std::vector<std::pair<const char*, std::function<void()>>> entries = {
      {"Step", [&] { rt.Step(); }},
      {"CreateObject", [&] { rt.CreateObject("b"); }},
      {"Destroy", [&] { rt.Destroy(object); }},
      {"LoadScene", [&] { rt.LoadScene(0); }},
      {"SubscribeFrameService", [&] { auto service = rt.SubscribeFrameService([] {}); }},
  };
  for (const auto& [name, call] : entries) {
    EXPECT_DEATH(
        {
          Log::SetStderrSink(true);
          std::thread(call).join();
        },
        std::string("Runtime::") + name + " called off the runtime's thread")
        << name;
  }
}

// ----------------------------------------------------------------- runtimes

// The innermost open scope names the current runtime, whatever order scopes
// and runtimes end in; a scope whose runtime is gone no longer counts.
TEST(RuntimeCurrentTest, CurrentIsTheRuntimeOfTheInnermostOpenScope) {
  ASSERT_EQ(Runtime::CurrentOrNull(), nullptr);
  Runtime first;
  auto second = std::make_unique<Runtime>();
  EXPECT_EQ(Runtime::CurrentOrNull(), nullptr) << "creating a runtime makes it current";
  {
    auto outer = std::make_unique<Runtime::Scope>(first);
    auto inner = std::make_unique<Runtime::Scope>(*second);
    EXPECT_EQ(&Runtime::Current(), second.get());
    outer.reset();  // out of order
    EXPECT_EQ(&Runtime::Current(), second.get());
    Runtime::Scope again(first);
    EXPECT_EQ(&Runtime::Current(), &first);
    {
      Runtime::Scope innermost(*second);
      second.reset();
      EXPECT_EQ(&Runtime::Current(), &first) << "a gone runtime's scopes are passed over";
    }
    EXPECT_EQ(&Runtime::Current(), &first);
  }
  EXPECT_EQ(Runtime::CurrentOrNull(), nullptr);
}

TEST(RuntimeCurrentDeathTest, CurrentWithNoScopeOpenIsAnAssert) {
  Runtime runtime;
  EXPECT_DEATH(
      {
        Log::SetStderrSink(true);
        Runtime::Current();
      },
      "Runtime::Current\\(\\) with no runtime scope open");
}

TEST(RuntimeCurrentTest, AFrameSeesItsOwnRuntime) {
  Harness older;
  Harness newer;
  Runtime* seen = nullptr;
  auto& probe = older.runtime().CreateObject("a").AddComponent<Probe>();
  probe.onUpdate = [&](Probe&) { seen = &Runtime::Current(); };
  older.StepFrames(1);
  EXPECT_EQ(seen, &older.runtime());
  EXPECT_EQ(&Runtime::Current(), &newer.runtime());

  // Creation and destruction outside a frame too.
  struct Witness : Component {
    Runtime** awake;
    Runtime** disabled;
    Runtime** destroyed;
    Witness(Runtime** a, Runtime** off, Runtime** d) : awake(a), disabled(off), destroyed(d) {}
    void Awake() override { *awake = &Runtime::Current(); }
    void OnDisable() override { *disabled = &Runtime::Current(); }
    void OnDestroy() override { *destroyed = &Runtime::Current(); }
  };
  Runtime* awakeIn = nullptr;
  Runtime* disabledIn = nullptr;
  Runtime* destroyedIn = nullptr;
  Object& object = older.runtime().CreateObject("w");
  object.AddComponent<Witness>(&awakeIn, &disabledIn, &destroyedIn);
  object.SetActive(false);
  older.runtime().DestroyImmediate(object);
  EXPECT_EQ(awakeIn, &older.runtime());
  EXPECT_EQ(disabledIn, &older.runtime());
  EXPECT_EQ(destroyedIn, &older.runtime());
}

// ----------------------------------------------------------------------- log

TEST(LogTest, ListenersSeeEveryKindOfLine) {
  std::vector<std::pair<LogType, std::string>> seen;
  std::string trace;
  auto listening = Log::Listen([&](LogType type, const std::string& message, const std::string& stack) {
    seen.push_back({type, message});
    if (!stack.empty()) trace = stack;
  });
  Log::Info("i");
  Log::Warning("w");
  Log::Error("e");
  Log::Assert("a");
  Log::Exception("x", "at here");
  listening.Reset();
  Log::Info("after");
  EXPECT_EQ(seen, (std::vector<std::pair<LogType, std::string>>{{LogType::Info, "i"},
                                                                {LogType::Warning, "w"},
                                                                {LogType::Error, "e"},
                                                                {LogType::Assert, "a"},
                                                                {LogType::Exception, "x"}}));
  EXPECT_EQ(trace, "at here");
}

TEST(LogTest, EndingAListenerWaitsForACallInProgressOnAnotherThread) {
  std::atomic<bool> entered{false}, release{false}, removed{false}, calledAfterRemoval{false};
  auto listening = Log::Listen([&](LogType, const std::string& message, const std::string&) {
    if (message != "slow") return;
    if (removed) calledAfterRemoval = true;
    entered = true;
    while (!release) std::this_thread::yield();
  });
  std::thread writer([] { Log::Info("slow"); });
  while (!entered) std::this_thread::yield();
  std::thread remover([&] {
    listening.Reset();
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(removed) << "returned while the listener was still running";
  release = true;
  writer.join();
  remover.join();
  EXPECT_TRUE(removed);
  Log::Info("slow");
  EXPECT_FALSE(calledAfterRemoval);
}

TEST(LogTest, ListenerMayRemoveItselfAndOthersWithoutDeadlock) {
  Subscription second;
  int secondCalls = 0;
  Subscription first;
  first = Log::Listen([&](LogType, const std::string& message, const std::string&) {
    if (message != "go") return;
    second.Reset();
    first.Reset();
  });
  second = Log::Listen([&](LogType, const std::string&, const std::string&) { ++secondCalls; });
  Log::Info("go");
  Log::Info("go");
  EXPECT_EQ(secondCalls, 0);
}

TEST(LogTest, ManyThreadsWriteWhileListenersComeAndGo) {
  int lateCalls = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!stop) Log::Info("tick");
    });
  }
  for (int i = 0; i < 200; ++i) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    auto listening =
        Log::Listen([counter](LogType, const std::string&, const std::string&) { counter->fetch_add(1); });
    std::this_thread::yield();
    listening.Reset();
    const int atRemoval = counter->load();
    std::this_thread::yield();
    if (counter->load() != atRemoval) ++lateCalls;
  }
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(lateCalls, 0);
}

}  // namespace

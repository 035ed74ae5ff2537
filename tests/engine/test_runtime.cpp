// The runtime: lifecycle, scenes, destroy, sibling order, instantiation,
// time, input, frame services, its thread and the current runtime.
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
#include "support/RuntimeProbe.h"

using namespace engine;
using runtime_test::DestroyWay;
using runtime_test::Journal;
using runtime_test::Only;
using runtime_test::Probe;
using runtime_test::RuntimeTest;

namespace {

// ------------------------------------------------------------------ lifecycle

TEST_F(RuntimeTest, LifecycleFollowsActivityEnabledFlagAndDestroy) {
  // The object starts active and no construction batch is open, so AddComponent runs Awake and
  // OnEnable before it returns.
  Object& object = rt.CreateObject("a");
  auto& probe = object.AddComponent<Probe>();
  // The journal is kept through its own handle because the probe is gone by the time the full list
  // is compared. Reading it through the probe after DestroyImmediate would touch a destroyed
  // component.
  const Journal journal = probe.journal;
  EXPECT_EQ(*journal, (std::vector<std::string>{"probe.Awake", "probe.OnEnable"}));

  h.StepFrames(2);
  EXPECT_EQ(probe.updates, 2);

  probe.SetEnabled(false);
  h.StepFrames(1);
  EXPECT_EQ(probe.updates, 2);
  // The enabled flag goes back on before the object is switched off, so in the next frame the
  // object's inactivity alone holds the update back. The count stays at 2 over both blocked frames
  // and reaches 3 once the object is active again.
  probe.SetEnabled(true);
  object.SetActive(false);
  h.StepFrames(1);
  EXPECT_EQ(probe.updates, 2);
  object.SetActive(true);
  h.StepFrames(1);
  EXPECT_EQ(probe.updates, 3);

  rt.DestroyImmediate(object);
  // Disabling the component and deactivating the object leave the same OnDisable and OnEnable
  // pair. Awake appears once, however often the probe is enabled again, and destroying an enabled
  // component disables it before OnDestroy.
  EXPECT_EQ(*journal,
            (std::vector<std::string>{"probe.Awake", "probe.OnEnable", "probe.Update", "probe.Update",
                                      "probe.OnDisable", "probe.OnEnable", "probe.OnDisable", "probe.OnEnable",
                                      "probe.Update", "probe.OnDisable", "probe.OnDestroy"}));
}

TEST_F(RuntimeTest, ComponentOnInactiveObjectWakesWhenActivated) {
  Object& parent = rt.CreateObject("parent");
  parent.SetActive(false);
  // The child's own flag is on; the inactive parent alone keeps it asleep. The probe therefore
  // gets no callback from AddComponent and no Update from the frame.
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
    // The builder runs inside a construction batch of the scene load, so this AddComponent must
    // not wake the probe yet. Had Awake run here, it would have seen the setting from before the
    // 42 below, and the journal would already hold an entry when it is checked.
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
  // The disabled and hidden probes were both awake and enabled at first, so the pass has to look
  // at the present state, not at whether a component was ever enabled.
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
  // Each entry joins an event with the phase the runtime reports at that moment, such as
  // "tween@tweens", so one list checks both the order of events and the phase each one falls in.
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
  // The backend is a local while the runtime belongs to the fixture and outlives the test body, so
  // it has to be taken out again before the body ends.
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
    // The count already includes the running update, so it is 1 in the first frame. The second
    // frame schedules nothing new, which leaves the routine as the one thing carried over into it.
    if (self.updates > 1) return;
    note("update");
    // The delayed call is asked for before the tween, yet the expected list has the tween first:
    // phase order decides, not the order of requests. A delay or duration of 0 still finishes
    // within this same frame.
    self.Invoke("Op", 0.0f);
    rt.tweens().Scale(self.gameObject(), 2.0f, 0.0f).OnComplete([&] { note("tween"); });
    // The recorder is passed as a parameter instead of being captured. A coroutine copies its
    // parameters into its own frame, but captures stay in the lambda object, a temporary that is
    // gone when the routine resumes in the next frame.
    self.StartRoutine([](std::function<void(const std::string&)> n) -> Routine {
      co_await NextFrame();
      n("routine");
    }(note));
    rt.Destroy(doomed);
  };
  note("before");
  h.StepFrames(2);
  rt.SetBackend(nullptr);
  // The first frame gives seven entries after "before@idle" and the second gives four. The destroy
  // comes before the render, so an object destroyed in Update is gone by the time its frame is
  // drawn, and the routine started in frame 1 resumes in the routines phase of frame 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"before@idle", "poll@input", "update@update", "tween@tweens",
                                            "call@delayed calls", "destroy@end of frame", "render@render",
                                            "gui@render", "poll@input", "routine@routines", "render@render",
                                            "gui@render"}));
}

TEST_F(RuntimeTest, ParticleEffectRemembersItsPlays) {
  auto& effect = rt.CreateObject("stars").AddComponent<ParticleEffect>();
  EXPECT_EQ(effect.playCount(), 0);
  // A negative time marks an effect that has not played yet; 0 would look like a play at the very
  // start of game time.
  EXPECT_LT(effect.lastPlayTime(), 0);
  h.StepFrames(30);
  effect.Play();
  effect.Play();
  EXPECT_EQ(effect.playCount(), 2);
  // Both plays happen between frames, so they carry the time of the last finished frame, here the
  // thirtieth.
  EXPECT_DOUBLE_EQ(effect.lastPlayTime(), h.Time().time);
}

TEST(ServicesTest, InstalledWallClockServesUntilRemoved) {
  // The clock starts 24 * 365 hours after the epoch with a local offset of 3600 seconds, and it
  // moves by Advance, so exact comparisons hold.
  ManualWallClock manual(std::chrono::system_clock::time_point(std::chrono::hours(24 * 365)), 3600);
  InstallWallClock(&manual);
  EXPECT_EQ(Wall().UtcNow(), manual.UtcNow());
  manual.Advance(std::chrono::seconds(90));
  EXPECT_EQ(Wall().UtcNow(), std::chrono::system_clock::time_point(std::chrono::hours(24 * 365) + std::chrono::seconds(90)));
  EXPECT_EQ(Wall().LocalOffsetSeconds(Wall().UtcNow()), 3600);
  // Wall() reads through the installed pointer, as the Advance above shows. The clock is a local,
  // so it must be removed before the test ends or later callers would reach a dead object.
  InstallWallClock(nullptr);
  EXPECT_GT(Wall().UtcNow(), manual.UtcNow()) << "back on the system clock";
}

// --------------------------------------------------------- destroy, absence


class DestroyedReadsAbsent : public RuntimeTest, public ::testing::WithParamInterface<DestroyWay> {};

// Runs once for each way of destroying. Both ways must give the same answers straight after the
// call; they differ in when OnDestroy runs.
TEST_P(DestroyedReadsAbsent, Everywhere) {
  Object& parent = rt.CreateObject("parent");
  Object& first = rt.CreateObject("first", &parent);
  Object& doomed = rt.CreateObject("doomed", &parent);
  Object& last = rt.CreateObject("last", &parent);
  Object& grandchild = rt.CreateObject("grandchild", &doomed);
  auto& probe = doomed.AddComponent<Probe>();
  const Journal journal = probe.journal;
  auto& deeper = grandchild.AddComponent<Camera>();
  // The four references cover the destroyed object, a component on it, a descendant and a
  // component on that descendant, so the checks below show that absence spreads through the whole
  // branch.
  Ref<Object> objectRef(doomed);
  Ref<Probe> componentRef(probe);
  Ref<Object> grandchildRef(grandchild);
  Ref<Camera> deeperRef(deeper);

  if (GetParam() == DestroyWay::Deferred) {
    // The object stays in memory until the end of the frame, but lookups, references and child
    // lists must already treat it as gone.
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
  // The one camera in the test sits on the grandchild, so there is no main camera left once its
  // ancestor is destroyed.
  EXPECT_EQ(rt.MainCamera(), nullptr);
  EXPECT_EQ(h.Find("doomed"), nullptr);
  EXPECT_EQ(parent.transform().childCount(), 2);
  EXPECT_EQ(parent.transform().children(), (std::vector<Object*>{&first, &last}));
  // The children were first, doomed and last; with the middle one out, last moves from index 2 to
  // index 1 without waiting for a frame.
  EXPECT_EQ(last.transform().GetSiblingIndex(), 1);
  // Five objects were made, and destroying one takes its grandchild along: 5 - 2 = 3. The deferred
  // way lowers the count just as early.
  EXPECT_EQ(rt.objectCount(), 3u);

  h.StepFrames(1);
  // For the deferred way this frame is where OnDestroy runs; for the immediate way it has run
  // already, and the frame must not run it a second time.
  EXPECT_EQ(Only(journal, "OnDestroy").size(), 1u);
  EXPECT_EQ(rt.objectCount(), 3u);
  EXPECT_EQ(parent.transform().childCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ways, DestroyedReadsAbsent, ::testing::Values(DestroyWay::Deferred, DestroyWay::AtOnce));

TEST_F(RuntimeTest, DeferredDestroyRunsOnDestroyAtTheEndOfTheFrame) {
  Object& object = rt.CreateObject("a");
  auto& probe = object.AddComponent<Probe>();
  Journal journal = probe.journal;
  // The killer is created after the victim, so its Update comes later in the pass.
  auto& killer = rt.CreateObject("killer").AddComponent<Probe>();
  killer.tag = "killer";
  // The killer's own Awake and OnEnable were written to the journal it had before this line. From
  // here on both probes write to one list, which is why the expected entries hold killer.Update
  // but no killer.Awake.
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
  // Destroying a component leaves its object and the other components alone. GetComponent stops
  // finding it at once, while its OnDestroy and its removal from the component list are checked
  // after the frame.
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
  // Both requests cover the same component, so a single OnDestroy shows that the queued one is
  // dropped once the object has taken the component with it.
  EXPECT_EQ(Only(journal, "OnDestroy").size(), 1u);
}

TEST_F(RuntimeTest, UpdateMayDestroyItsOwnObjectAtOnce) {
  Object& object = rt.CreateObject("a");
  auto& first = object.AddComponent<Probe>();
  auto& second = object.AddComponent<Probe>();
  // Taken now because the second probe is destroyed during the first frame and could not be asked
  // for its journal afterwards.
  Journal secondJournal = second.journal;
  // The call ends the running component along with its object, so nothing may use self after it.
  // The pass must then step over the second probe, which sat on the same object and was still due
  // in this frame.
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
  // The return type is spelled out because a plain auto would drop the reference and return a copy
  // of the probe. The name is captured by value, since the parameter is gone when Update runs.
  auto add = [&](const std::string& name) -> Probe& {
    auto& probe = rt.CreateObject(name).AddComponent<Probe>();
    probe.onUpdate = [&order, name](Probe&) { order.push_back(name); };
    return probe;
  };
  Probe& first = add("a");
  Probe& second = add("b");
  add("c");
  bool changed = false;
  // Replaces the recorder that add installed, so it has to note "b" itself. The flag limits the
  // change to the first frame; in the second, `first` refers to a destroyed component.
  second.onUpdate = [&](Probe&) {
    order.push_back("b");
    if (changed) return;
    changed = true;
    // Removing an object ahead of the current one moves the later ones forward in creation order.
    // A pass that simply went on to the next position would miss "c".
    rt.DestroyImmediate(first.gameObject());
    add("d");
  };
  h.StepFrames(1);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  order.clear();
  h.StepFrames(1);
  // "d" joins at the end of the creation order, and the removed "a" leaves no gap.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "d"}));
}

// Components attached during the pass: to the object whose turn it is, they
// start next frame; to a later object, when the pass reaches it. An object's
// components update in the order they were attached.
TEST_F(RuntimeTest, ComponentsAttachedDuringThePassKeepAttachOrder) {
  std::vector<std::string> order;
  auto probeOn = [&order](Object& object, const std::string& name) -> Probe& {
    auto& probe = object.AddComponent<Probe>();
    probe.onUpdate = [&order, name](Probe&) { order.push_back(name); };
    return probe;
  };
  Object& a = rt.CreateObject("a");
  Object& b = rt.CreateObject("b");
  Probe& a1 = probeOn(a, "a1");
  probeOn(b, "b1");
  bool attached = false;
  a1.onUpdate = [&](Probe&) {
    order.push_back("a1");
    // std::exchange hands back the old value while setting the new one: false in the first frame,
    // so the components are attached, and true from then on.
    if (std::exchange(attached, true)) return;
    probeOn(a, "a2");
    probeOn(b, "b2");
  };
  h.StepFrames(1);
  // "a2" waits because its object's turn had already begun, while "b2" runs at once because the
  // pass had not reached that object yet.
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "b2"}));
  order.clear();
  h.StepFrames(1);
  // "a2" comes before "b1" although it was attached later: objects go by creation order, and
  // attach order counts within one object.
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
}

// Components enabled, disabled, activated or deactivated during the pass:
// later objects are seen as they are when the pass reaches them, earlier
// ones from the next frame.
TEST_F(RuntimeTest, UpdatesThatEnableAndDisableKeepCreationOrder) {
  std::vector<std::string> order;
  std::vector<Probe*> probes;
  // The loop variable is a std::string built from each literal, and every recorder keeps its own
  // copy of it.
  for (const std::string name : {"a", "b", "c", "d"}) {
    auto& probe = rt.CreateObject(name).AddComponent<Probe>();
    probe.onUpdate = [&order, name](Probe&) { order.push_back(name); };
    probes.push_back(&probe);
  }
  Probe& a = *probes[0];
  Probe& b = *probes[1];
  Probe& c = *probes[2];
  Probe& d = *probes[3];
  // "c" starts with its component disabled and "d" with its object inactive, so the changes made
  // by "b" exercise both ways of coming back into the pass.
  c.SetEnabled(false);
  d.gameObject().SetActive(false);
  b.onUpdate = [&](Probe& self) {
    order.push_back("b");
    // "a" has had its turn in this frame, so this takes effect from the next one; the changes to
    // "c" and "d" count in this very frame.
    a.SetEnabled(false);
    c.SetEnabled(true);
    d.gameObject().SetActive(true);
    self.SetEnabled(false);
  };
  c.onUpdate = [&](Probe&) {
    order.push_back("c");
    // "c" also runs in frames 1 and 3, but it makes its changes in frame 2 alone.
    if (Frame() != 2) return;
    a.SetEnabled(true);
    b.SetEnabled(true);
    // The function of "b" is replaced from "c", while it is not running; a std::function that
    // replaced itself would destroy the code being executed.
    b.onUpdate = [&](Probe&) { order.push_back("b"); };
    d.gameObject().SetActive(false);
  };
  // In frame 1 "b" wakes "c" and "d", and all four run. In frame 2 "a" and "b" are off, and "c"
  // turns "d" off before its turn, leaving "c" alone. In frame 3 "a" and "b" are back and "d"
  // stays out.
  const std::vector<std::vector<std::string>> expected{{"a", "b", "c", "d"}, {"c"}, {"a", "b", "c"}};
  for (const auto& frame : expected) {
    order.clear();
    h.StepFrames(1);
    EXPECT_EQ(order, frame);
  }
}

TEST_F(RuntimeTest, OnDestroyMayDestroyASiblingAtOnce) {
  Object& parent = rt.CreateObject("parent");
  Object& a = rt.CreateObject("a", &parent);
  Object& b = rt.CreateObject("b", &parent);
  auto& probe = a.AddComponent<Probe>();
  b.AddComponent<Probe>();
  // The teardown of the parent already covers this sibling, so the nested call asks for an object
  // that the outer call is also about to remove. Each object must still leave the count once,
  // which then ends at 0.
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
    // The result says that the load was accepted, not that it has happened: the object whose OnGUI
    // is running can still be found on the next line.
    EXPECT_TRUE(rt.LoadScene(0));
    EXPECT_NE(h.Find("gui"), nullptr) << "the load waits for the end of the GUI pass";
  };
  (void)probe;
  // The pass is run directly, outside a frame, so the waiting load has to be carried out before
  // this call returns.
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
  // An index outside the range gives null, at the upper end as well as below zero.
  EXPECT_EQ(panel.transform().GetChild(4), nullptr);
  EXPECT_EQ(panel.transform().GetChild(-1), nullptr);

  // Moving b3 to the front shifts the others back by one: b3, b0, b1, b2.
  buttons[3]->transform().SetSiblingIndex(0);
  EXPECT_EQ(panel.transform().children(), (std::vector<Object*>{buttons[3], buttons[0], buttons[1], buttons[2]}));
  // Taking b0 out closes the gap, leaving b3, b1, b2, so b1 is at index 1.
  buttons[0]->transform().SetParent(nullptr);
  EXPECT_EQ(buttons[1]->transform().GetSiblingIndex(), 1);
  // A child that comes back goes to the end, not to its former place: b3, b1, b2, b0.
  buttons[0]->transform().SetParent(&panel);
  EXPECT_EQ(buttons[0]->transform().GetSiblingIndex(), 3);

  // No cycles.
  panel.transform().SetParent(buttons[1]);
  // b1 is a child of the panel, so taking it as parent would close a loop. The request is dropped
  // and the panel stays at the top.
  EXPECT_EQ(panel.transform().parent(), nullptr);

  // A loop over the children may destroy them.
  for (Object* child : panel.transform().children()) rt.Destroy(*child);
  // Destroyed children leave the list at once, though their objects are freed later. After the
  // frame the panel is the one object left of five.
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
        // The mark is set on the keeper alone; its child survives the load as part of the same
        // branch.
        keeper.DontDestroyOnLoad();
        r.CreateObject("start");
      },
      [](Runtime& r) { r.CreateObject("game"); },
  });
  EXPECT_EQ(rt.sceneCount(), 2);
  // -1 stands for no scene loaded yet, which keeps it apart from scene 0.
  EXPECT_EQ(rt.activeSceneIndex(), -1);
  ASSERT_TRUE(h.LoadScene(0));
  // Held as references and not as plain pointers, because a reference can still be asked after the
  // load whether its object exists.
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
  // The reloaded scene has a new object with the same name, so finding "game" proves nothing about
  // the old one; the earlier reference reads absent and tells the two apart.
  ASSERT_TRUE(h.LoadScene(1));
  EXPECT_FALSE(game);
  EXPECT_NE(h.Find("game"), nullptr);
  EXPECT_EQ(loaded, (std::vector<int>{0, 1, 1}));
}

TEST_F(RuntimeTest, InvalidSceneIndexIsAnErrorAndChangesNothing) {
  rt.SetBuildList({[](Runtime& r) { r.CreateObject("start"); }});
  ASSERT_TRUE(h.LoadScene(0));
  // With one scene in the build list, 1 is the first index past the end. The log capture is made
  // anew for each index, so each must produce its own error line.
  for (int index : {-1, 1, 7}) {
    LogCapture log;
    EXPECT_FALSE(h.LoadScene(index));
    EXPECT_TRUE(log.Has(LogType::Error, "Cannot load scene " + std::to_string(index)));
    // The extra frame shows that the refused load was not left waiting for the end of a frame.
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
          // The count includes the running update, so the load is asked for in the second frame,
          // before "later" has had its turn.
          if (self.updates == 2) self.runtime().LoadScene(1);
        };
        r.CreateObject("later").AddComponent<Probe>().tag = "later";
      },
      [](Runtime& r) { r.CreateObject("game"); },
  });
  ASSERT_TRUE(h.LoadScene(0));
  // The component goes away with its scene, so its journal is fetched while it can still be found.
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
    // This Awake runs while scene 0 is still being loaded, so the request has to wait for that
    // load to finish instead of starting inside it.
    void Awake() override { runtime().LoadScene(1); }
  };
  rt.SetBuildList({
      [](Runtime& r) { r.CreateObject("boot").AddComponent<Boot>(); },
      [](Runtime& r) { r.CreateObject("game"); },
  });
  ASSERT_TRUE(h.LoadScene(0));
  // Scene 0 is still reported as loaded before scene 1 replaces it, and both loads are done by the
  // time LoadScene(0) returns.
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
  // The hidden camera is the oldest, so the search must pass it over and then take the older of
  // the other two.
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
  // Cloning copies the fields, so the copy would start with a pointer to the original object.
  // Finding the clone here later proves that Awake ran on the copy after its fields were filled
  // in.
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
  // The shared material stays red; material() gives the renderer a private copy, and that copy is
  // what turns green.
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
  // The copied component must belong to the clone; a link copied along with the fields would still
  // lead to the original object.
  EXPECT_EQ(&spinnerCopy->gameObject(), &clone);
  spinnerCopy->Spun.Raise();
  EXPECT_EQ(originalSpins, 0) << "a clone's events start empty";

  ASSERT_EQ(clone.transform().childCount(), 2);
  Object* copy0 = clone.transform().GetChild(0);
  Object* copy1 = clone.transform().GetChild(1);
  EXPECT_EQ(copy0->name(), "c0");
  EXPECT_EQ(copy0->GetComponent<Camera>()->fieldOfView, 70);
  EXPECT_EQ(copy1->name(), "c1");
  // The inactive child is cloned too and keeps its own flag.
  EXPECT_FALSE(copy1->activeSelf());

  // The clone shares the material until it writes to its own copy.
  auto* rendererCopy = clone.GetComponent<MeshRenderer>();
  ASSERT_NE(rendererCopy, nullptr);
  // At this point both renderers use the green material that the original had made for itself. The
  // clone must not take over the original's right to write to it.
  EXPECT_EQ(rendererCopy->sharedMaterial, renderer.sharedMaterial);
  rendererCopy->material().color = Color(0, 0, 1);
  // Three separate materials result: red for the first one, green for the original and blue for
  // the clone. If the clone had taken the green one as its own, the original would have turned
  // blue.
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
  // The renderer has already made a private copy of a. The next material() call has to notice that
  // b is not that copy; merely remembering that a copy was once made would write the grey into b.
  renderer.sharedMaterial = b;  // replaced directly
  renderer.material().color = Color(0.5f, 0.5f, 0.5f);
  EXPECT_EQ(a->color, Color());
  EXPECT_EQ(b->color, Color());
}

// ------------------------------------------------------ time, random, input

TEST_F(RuntimeTest, TimeScaleScalesGameTimeOnly) {
  h.StepFrames(60);
  rt.SetTimeScale(0);
  h.StepSeconds(1);  // ends although game time stands still
  rt.SetTimeScale(2);
  h.StepFrames(30);
  // The frames add up as 60 + 60 + 30 = 150. Game time gets 1 s at scale 1, nothing at scale 0 and
  // 0.5 * 2 = 1 s at scale 2, so 2.0 in all, while unscaled time gets 1 + 1 + 0.5 = 2.5.
  EXPECT_EQ(h.Time().frameCount, 150);
  EXPECT_NEAR(h.Time().time, 2.0, 1e-9);
  EXPECT_NEAR(h.Time().unscaledTime, 2.5, 1e-9);
  EXPECT_NEAR(h.Time().deltaTime, 2.0 / 60.0, 1e-6);
  EXPECT_NEAR(h.Time().unscaledDeltaTime, 1.0 / 60.0, 1e-6);
}

TEST(HarnessTest, ALongFrameMovesGameTimeByAtMostTheMaximumStep) {
  Harness h({}, 0.1);  // ten-second frames
  h.StepFrames(3);
  h.runtime().SetTimeScale(2);
  h.StepFrames(1);
  const double most = FrameTime::kMaximumDeltaTime;
  // Three frames add one maximum step each, and the fourth adds two at a time scale of 2. The
  // limit is applied before the scale, so a scaled step may exceed it.
  EXPECT_NEAR(h.Time().time, 5 * most, 1e-6);
  EXPECT_NEAR(h.Time().deltaTime, 2 * most, 1e-6);
  // Unscaled time is not limited: four frames of ten seconds make 40.
  EXPECT_NEAR(h.Time().unscaledTime, 40.0, 1e-9);
  EXPECT_NEAR(h.Time().unscaledDeltaTime, 10.0, 1e-6);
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
  // Two frames are over when the press arrives, so frame 3 sees it and frames 4 and 5 do not. The
  // pointer's position stays after the press has passed.
  EXPECT_EQ(pressedOn, (std::vector<long long>{3}));
  EXPECT_EQ(rt.input().PointerPosition(), glm::vec2(10, 20));
}

TEST_F(RuntimeTest, FrameServiceRemovedDuringTheFrameIsNotCalled) {
  int laterCalls = 0;
  Subscription later;
  // The first service runs before the second in the same round, so the second is removed when its
  // turn is still to come; even that first call must not happen.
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
      // Sixteen services are added, but just the first one notes its call, which keeps the
      // expected list short.
      added.push_back(rt.SubscribeFrameService([&calls, i] { if (i == 0) calls.push_back("added"); }));
    }
    // The service removes itself while its own function is still running, so the runtime must keep
    // that function alive until it returns.
    self.Reset();
  });
  h.StepFrames(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
  h.StepFrames(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

// A service that sleeps: which frames call it.
class SleepingFrameServiceTest : public RuntimeTest {
 protected:
  // Subscribes a service that records its frames and answers with next(frame).
  void Subscribe(std::function<double(long long)> next) {
    // The number returned says when to call next, as a moment of unscaled time, or that the
    // service sleeps until woken. The wake handle passed along is the one the tests use to end
    // that sleep.
    service = rt.SubscribeFrameService(
        [this, next = std::move(next)] {
          ran.push_back(Frame());
          return next(Frame());
        },
        wake);
  }
  FrameServiceWake wake;
  Subscription service;
  std::vector<long long> ran;
};

TEST_F(SleepingFrameServiceTest, RunsWhenDueAndWhenWoken) {
  h.StepFrames(1);
  Subscribe([this](long long frame) {
    // Due four frames on, then asleep until woken.
    return frame == 2 ? rt.time().unscaledTime + 3.5 * rt.time().unscaledDeltaTime : Runtime::kServiceUntilWoken;
  });
  h.StepFrames(10);
  // The service is added after frame 1 and first runs in frame 2. Three steps later, in frame 5,
  // the due time of 3.5 steps is not reached; in frame 6 it is. The half step keeps rounding from
  // deciding the frame.
  EXPECT_EQ(ran, (std::vector<long long>{2, 6}));

  // Woken between frames, and from an Update (after this frame's round).
  wake.Wake();
  auto& probe = rt.CreateObject("waker").AddComponent<Probe>();
  probe.onUpdate = [this](Probe&) {
    if (Frame() == 15) wake.Wake();
  };
  h.StepFrames(10);
  // The wake between frames takes effect in frame 12. The one from Update comes after the round of
  // frame 15, so it counts for frame 16.
  EXPECT_EQ(ran, (std::vector<long long>{2, 6, 12, 16}));
}

TEST_F(SleepingFrameServiceTest, AWakeWhileItRunsOrAThrowRunsItNextFrame) {
  Subscribe([this](long long frame) -> double {
    // The service asks to sleep right after waking itself, and that answer must not swallow the
    // wake.
    if (frame == 1) wake.Wake();
    if (frame == 2) throw std::runtime_error("down");
    return Runtime::kServiceUntilWoken;
  });
  LogCapture log;
  h.StepFrames(6);
  // The wake during frame 1 brings frame 2, the throw there brings frame 3, and then the service
  // sleeps through frames 4 to 6. An exception costs a service neither its subscription nor its
  // next call.
  EXPECT_EQ(ran, (std::vector<long long>{1, 2, 3}));
  wake.Wake();
  h.StepFrames(3);
  EXPECT_EQ(ran, (std::vector<long long>{1, 2, 3, 7}));
  EXPECT_TRUE(log.Has(LogType::Exception, "Frame service threw: down"));
}

TEST_F(SleepingFrameServiceTest, OtherThreadsWakeIt) {
  Subscribe([](long long) { return Runtime::kServiceUntilWoken; });
  h.StepFrames(3);
  for (int round = 0; round < 50; ++round) {
    // The thread uses a copy of the handle, so copies must wake the same service. Joining before
    // the next frame fixes which frame sees the wake.
    std::thread([copy = wake] { copy.Wake(); }).join();
    h.StepFrames(2);
  }
  ASSERT_EQ(ran.size(), 51u);
  // The service runs in frame 1 and then in the first frame of every round: 4, 6 and so on up to
  // 102. That makes 1 + 50 = 51 calls, and the second frame of each round adds none.
  EXPECT_EQ(ran.back(), 3 + 49 * 2 + 1);
}

// A service that sleeps until a moment of game time sees it on the first
// frame whose game time has reached it, however game time moves meanwhile,
// also when a frame service changes the time scale.
TEST_F(SleepingFrameServiceTest, ADueAtAGameTimeIsNeverLate) {
  struct Case {
    const char* name;
    std::function<void(Runtime&, long long frame)> meanwhile;  // before each frame
    long long scaleBy = 0;  // from this frame on, another service doubles the time scale
    int mostCalls = 0;      // it sleeps at a scale of at most 1, and looks every frame above
  };
  const std::vector<Case> cases = {
      {"steady", [](Runtime&, long long) {}, 0, 5},
      {"covered for half a second", [](Runtime& r, long long f) { r.SetCovered(f >= 30 && f < 60); }, 0, 5},
      {"slowed to half", [](Runtime& r, long long f) { if (f == 30) r.SetTimeScale(0.5f); }, 0, 14},
      {"sped up to twice", [](Runtime& r, long long f) { if (f == 70) r.SetTimeScale(2); }, 0, 65},
      {"paused, then three times", [](Runtime& r, long long f) { r.SetTimeScale(f < 20 ? 0.0f : 3.0f); }, 0, 55},
      {"sped up to twice by a frame service", [](Runtime&, long long) {}, 70, 65},
  };
  constexpr double kMoment = 2.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness fresh;
    Runtime& r = fresh.runtime();
    long long firstReached = -1, seenSleeping = -1;
    int sleepingCalls = 0;
    // Game time is a sum of rounded steps, so a tiny allowance is made. The due time below is set
    // earlier by the same amount; otherwise the moment could count as reached while the service
    // still slept for one more frame.
    const auto reached = [&r] { return r.time().time + 1e-9 >= kMoment; };
    Subscription sleeping = r.SubscribeFrameService(
        [&] {
          ++sleepingCalls;
          // The due time is worked out afresh on each call, so a call that comes too early simply
          // leads to another sleep.
          if (!reached()) return r.ServiceDueAtGameTime(kMoment - 1e-9);
          if (seenSleeping < 0) seenSleeping = r.time().frameCount;
          return Runtime::kServiceUntilWoken;
        },
        FrameServiceWake());
    // Runs after the sleeping one in the same round, once due.
    Subscription scaling;
    if (c.scaleBy > 0) {
      scaling = r.SubscribeFrameService(
          [&] {
            // Answers in unscaled seconds: frame 70 falls at 70 / 60, and the small deduction
            // keeps rounding from moving the call to frame 71. The scale then changes after the
            // sleeping service's place in the round has passed.
            if (r.time().frameCount < c.scaleBy) return static_cast<double>(c.scaleBy) / 60.0 - 1e-6;
            r.SetTimeScale(2);
            return Runtime::kServiceUntilWoken;
          },
          FrameServiceWake());
    }
    for (long long f = 0; f < 400; ++f) {
      c.meanwhile(r, f);
      fresh.StepFrames(1);
      // The frame is found from outside by looking after every step, which does not depend on
      // whether the service was called.
      if (firstReached < 0 && reached()) firstReached = r.time().frameCount;
    }
    // Both frame numbers start at -1, so without this check the comparison below would also pass
    // if the moment had not come at all.
    ASSERT_GT(firstReached, 0);
    EXPECT_EQ(seenSleeping, firstReached);
    // The limit catches a service that is on time merely because it is called too often. In the
    // case with three times the scale, 2.5 s take 50 frames of 0.05 s, so 55 leaves room for few
    // calls beyond one per frame.
    EXPECT_LE(sleepingCalls, c.mostCalls);
  }
}

// activeInHierarchy is kept, not walked: after every change it must agree
// with the walk up the parents.
TEST_F(RuntimeTest, ActiveInHierarchyFollowsEveryChange) {
  Object& root = rt.CreateObject("root");
  Object& middle = rt.CreateObject("middle", &root);
  Object& leaf = rt.CreateObject("leaf", &middle);
  Object& other = rt.CreateObject("other");
  // The slow but plain answer: an object is active when it and each of its ancestors have their
  // own flag on.
  const auto walked = [](const Object& o) {
    for (const Object* p = &o; p; p = p->transform().parent()) {
      if (!p->activeSelf()) return false;
    }
    return true;
  };
  // The steps run in this order, each on the state the previous one left. "Leaf off" happens under
  // an inactive root, for example, so that "root on" must leave the leaf inactive.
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
    // The leaf is checked by itself because a destroyed object drops out of the runtime's objects.
    // It can still be read after its step, since the deferred destroy waits for the end of a frame
    // and no frame runs here.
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
// Declares no Update of its own; the one it has comes from UpdateCounter, which stands between it
// and Component.
class InheritsUpdate : public Clonable<InheritsUpdate, UpdateCounter> {};
class PrivateUpdate : public Component {
 public:
  int updates = 0;

 private:
  // Access does not matter to a virtual call, but code outside the class cannot name this
  // function, so finding out whether a type has an Update must not depend on naming it.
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
  // The object is still called each frame after one of its updating components has gone: these two
  // go from 2 to 3.
  EXPECT_EQ(inherited.updates, 3);
  EXPECT_EQ(hidden.updates, 3);
}

// Entry points called from another thread stop the program with an assert
// line instead of racing the frame.
TEST(RuntimeThreadDeathTest, EntryPointsAssertTheRuntimesThread) {
  // In this style the child process runs the test binary anew up to the death statement instead of
  // going on from a fork, which suits a statement that starts threads.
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
    // The statement runs in a child process, so the stop there leaves this runtime usable for the
    // next entry. The log is sent to stderr because that is the output EXPECT_DEATH compares with
    // the pattern.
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
    // The scopes are held by pointers so that they can be ended in an order that nested blocks
    // would not allow.
    auto outer = std::make_unique<Runtime::Scope>(first);
    auto inner = std::make_unique<Runtime::Scope>(*second);
    EXPECT_EQ(&Runtime::Current(), second.get());
    outer.reset();  // out of order
    // Ending the outer scope removes that scope and not the innermost one, so the second runtime
    // stays current.
    EXPECT_EQ(&Runtime::Current(), second.get());
    Runtime::Scope again(first);
    EXPECT_EQ(&Runtime::Current(), &first);
    {
      Runtime::Scope innermost(*second);
      // Two open scopes name this runtime, one on each side of `again`. With both passed over, the
      // scope of the first runtime is the innermost that still counts.
      second.reset();
      EXPECT_EQ(&Runtime::Current(), &first) << "a gone runtime's scopes are passed over";
    }
    // Closing a scope whose runtime has gone must not disturb the scopes around it.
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
  // The newer harness was made last, so its runtime is current between frames. A frame of the
  // older one makes its own runtime current and puts the newer one back when it ends.
  EXPECT_EQ(&Runtime::Current(), &newer.runtime());

  // Creation and destruction outside a frame too.
  struct Witness : Component {
    // The results go through pointers to locals of the test, because the component is destroyed
    // before they are compared.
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
  // This goes through the object, not the runtime, and still OnDisable must see the object's own
  // runtime. The newer runtime is current for the caller throughout, so a callback that merely
  // kept the caller's runtime would fail the checks.
  object.SetActive(false);
  older.runtime().DestroyImmediate(object);
  EXPECT_EQ(awakeIn, &older.runtime());
  EXPECT_EQ(disabledIn, &older.runtime());
  EXPECT_EQ(destroyedIn, &older.runtime());
}

}  // namespace

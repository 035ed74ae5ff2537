// The native bridge: registered classes, failures a caller can catch, and
// messages from the native side delivered to a scene object on a later frame.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "engine/NativeBridge.h"
#include "engine/Runtime.h"
#include "support/LogCapture.h"

namespace {

using engine::JavaClass;
using engine::JavaClassDefinition;
using engine::JavaException;
using engine::JavaObject;
using engine::JavaType;
using engine::NativeBridge;

constexpr const char* kSdkClass = "test.bridge.NativeSdk";
constexpr const char* kDialogClass = "test.bridge.Dialog";

// Narrows the capture to warnings, so a test can count the lines that dropped messages leave
// behind.
class Warnings : public LogCapture {
 public:
  Warnings() : LogCapture(engine::LogType::Warning) {}
};

class NativeBridgeTest : public ::testing::Test {
 protected:
  // Registers the class afresh for each test, so a test that sets "version" to 4 does not change
  // what the next one reads.
  void SetUp() override {
    JavaClassDefinition sdk(kSdkClass);
    // No type list is given here: the lambda's own parameters form the signature. That is why a
    // later case that passes the int 0 for debug finds no method.
    sdk.StaticMethod("init",
                     [this](JavaObject activity, const std::string& key, bool debug, bool personalized) {
                       initActivity = activity;
                       initArgs = key + "|" + (debug ? "1" : "0") + "|" + (personalized ? "1" : "0");
                       return personalized;
                     })
        .StaticMethod("getReferrer", [] { return std::string("utm_source=test"); })
        .StaticMethod("logEvent", [this](const std::string& a) { events.push_back({a}); })
        .StaticMethod("logEvent", [this](const std::string& a, const std::string& b) { events.push_back({a, b}); })
        .StaticMethod("scale", {JavaType::Int, JavaType::Float}, JavaType::Float,
                      [](const engine::JavaArgs& args) {
                        // The explicit type list makes this lambda take raw arguments, so it
                        // unpacks them by position: 3 and 0.5 give 1.5.
                        return engine::JavaValue(static_cast<float>(std::get<int>(args[0])) * std::get<float>(args[1]));
                      })
        .StaticMethod("crash", [](int) -> bool { throw std::runtime_error("native failure"); })
        .StaticMethod("liar", {}, JavaType::Bool, [](const engine::JavaArgs&) { return engine::JavaValue(1); })
        .StaticField("version", 3)
        .StaticField("channel", std::string("store"));
    // The registered lambdas hold this fixture's pointer, so the class must be unregistered before
    // the fixture is destroyed.
    NativeBridge::RegisterClass(std::move(sdk));
  }
  void TearDown() override {
    // Runs after every test, also those that never registered the dialog class, so removing an
    // absent name has to be harmless.
    NativeBridge::UnregisterClass(kSdkClass);
    NativeBridge::UnregisterClass(kDialogClass);
  }

  JavaObject initActivity;
  std::string initArgs;
  // One entry for each logEvent call; the length of the inner list tells which of the two
  // overloads ran.
  std::vector<std::vector<std::string>> events;
};

TEST_F(NativeBridgeTest, CallsReachTheRegisteredMethodWithTheirArguments) {
  // SetUp registers neither the player class nor the activity class, so the bridge has to offer
  // both without help from the test.
  const JavaObject activity = JavaClass(engine::kPlayerClassName).GetStatic<JavaObject>("currentActivity");
  ASSERT_FALSE(activity.IsNull());
  EXPECT_EQ(activity.ClassName(), engine::kActivityClassName);

  JavaClass sdk(kSdkClass);
  // The literal "" has to arrive as a string and the flags as bools. The result is the
  // personalized flag, and initArgs becomes "|0|1" with an empty key.
  EXPECT_TRUE(sdk.CallStatic<bool>("init", activity, "", false, true));
  EXPECT_EQ(initActivity, activity);
  EXPECT_EQ(initArgs, "|0|1");
  EXPECT_FALSE(sdk.CallStatic<bool>("init", activity, std::string("k"), true, false));
  EXPECT_EQ(initArgs, "k|1|0");

  EXPECT_EQ(sdk.CallStatic<std::string>("getReferrer"), "utm_source=test");
  // Both overloads share a name, so the number of arguments decides which one is called. A literal
  // and a std::string count as the same type.
  sdk.CallStatic("logEvent", "a");
  sdk.CallStatic("logEvent", "a", std::string("b"));
  EXPECT_EQ(events, (std::vector<std::vector<std::string>>{{"a"}, {"a", "b"}}));
  EXPECT_FLOAT_EQ(sdk.CallStatic<float>("scale", 3, 0.5f), 1.5f);

  EXPECT_EQ(sdk.GetStatic<int>("version"), 3);
  sdk.SetStatic("version", 4);
  // Read through a new JavaClass, which shows that the field belongs to the registered class and
  // not to the handle that wrote it.
  EXPECT_EQ(JavaClass(kSdkClass).GetStatic<int>("version"), 4);
  EXPECT_EQ(sdk.GetStatic<std::string>("channel"), "store");
}

TEST_F(NativeBridgeTest, FailuresAreJavaExceptionsTheCallerCanCatch) {
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string exceptionClass;
  };
  // One case captures this by reference, so it has to outlive the list of cases.
  const JavaObject activity = JavaClass(engine::kPlayerClassName).GetStatic<JavaObject>("currentActivity");
  const std::vector<Case> cases = {
      {"class not registered", [] { JavaClass("com.example.Missing"); }, "java.lang.ClassNotFoundException"},
      {"method not registered", [] { JavaClass(kSdkClass).CallStatic("getUser"); }, "java.lang.NoSuchMethodError"},
      {"argument of another type",
       [&] { JavaClass(kSdkClass).CallStatic<bool>("init", activity, "", 0, true); }, "java.lang.NoSuchMethodError"},
      {"too many arguments", [] { JavaClass(kSdkClass).CallStatic("logEvent", "a", "b", "c"); },
       "java.lang.NoSuchMethodError"},
      {"result of another type", [] { JavaClass(kSdkClass).CallStatic<bool>("logEvent", "a"); },
       "java.lang.NoSuchMethodError"},
      {"void call of a method with a result", [] { JavaClass(kSdkClass).CallStatic("getReferrer"); },
       "java.lang.NoSuchMethodError"},
      {"exception inside the method", [] { JavaClass(kSdkClass).CallStatic<bool>("crash", 1); },
       "java.lang.RuntimeException"},
      {"method answers another type", [] { JavaClass(kSdkClass).CallStatic<bool>("liar"); },
       "java.lang.ClassCastException"},
      {"field not registered", [] { JavaClass(kSdkClass).GetStatic<int>("missing"); }, "java.lang.NoSuchFieldError"},
      {"field of another type", [] { JavaClass(kSdkClass).GetStatic<bool>("version"); },
       "java.lang.NoSuchFieldError"},
      {"setting a field to another type", [] { JavaClass(kSdkClass).SetStatic("version", "four"); },
       "java.lang.NoSuchFieldError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const JavaException& e) {
      EXPECT_EQ(e.ExceptionClass(), c.exceptionClass) << e.what();
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // trace begins with the exception class.
      EXPECT_EQ(e.StackTrace().rfind(c.exceptionClass, 0), 0u) << e.StackTrace();
    }
  }
  EXPECT_EQ(JavaClass(kSdkClass).GetStatic<int>("version"), 3) << "a refused write changed the field";
  // The refused logEvent calls, one with three arguments and one that wanted a bool back, must
  // fail before the method body runs.
  EXPECT_TRUE(events.empty());
}

// Records the messages it gets under one method name.
class Receiver : public engine::Component {
 public:
  struct Got {
    std::string text;
    long long frame;
    std::thread::id thread;
  };
  void Listen(const std::string& method) {
    RegisterMessage(method, [this](const std::string& text) {
      // Frame and thread are noted at delivery, so the test can compare them with those of the
      // sender.
      got.push_back({text, runtime().time().frameCount, std::this_thread::get_id()});
    });
  }
  std::vector<Got> got;
};

// Calls the dialog class from its Update once asked to, like the consent step does.
class Caller : public engine::Component {
 public:
  bool callNow = false;
  long long calledFrame = -1;
  void Update() override {
    if (!callNow) return;
    // Cleared before the call, so one request leads to one call and later frames do nothing.
    callNow = false;
    calledFrame = runtime().time().frameCount;
    // The object's own name travels with the call, and the answer finds its way back by that name
    // and the method name.
    JavaClass(kDialogClass).CallStatic("showDialog", gameObject().name(), "OnPolicyCheckerClosed");
  }
};

TEST_F(NativeBridgeTest, MessagesReachTheComponentOnTheMainThreadOnALaterFrame) {
  engine::Runtime runtime;
  // A frame service that runs before the delivery in the same frame.
  bool sendFromService = false;
  long long serviceFrame = -1;
  // Subscribed before the bridge is attached, so this service sends just ahead of the delivery in
  // the same round. A delivery that simply emptied the queue would hand the message over too
  // early.
  const auto service = runtime.SubscribeFrameService([&] {
    if (!sendFromService) return;
    sendFromService = false;
    serviceFrame = runtime.time().frameCount;
    NativeBridge::SendMessage("KestrunePlugin", "OnPolicyCheckerClosed", "from a service");
  });
  NativeBridge::AttachTo(runtime);
  auto& plugin = runtime.CreateObject("KestrunePlugin");
  auto& receiver = plugin.AddComponent<Receiver>();
  receiver.Listen("OnPolicyCheckerClosed");
  auto& caller = plugin.AddComponent<Caller>();
  // The "native side" answers from inside the call, as a library may.
  JavaClassDefinition dialog(kDialogClass);
  // Sends before it returns, so the message is queued while the caller's Update is still running.
  dialog.StaticMethod("showDialog", [](const std::string& object, const std::string& method) {
    NativeBridge::SendMessage(object, method, R"({"showPersonalized":"1"})");
  });
  NativeBridge::RegisterClass(std::move(dialog));
  runtime.Step();

  // From another thread, between frames.
  std::thread native([] { NativeBridge::SendMessage("KestrunePlugin", "OnPolicyCheckerClosed", "from java"); });
  // Joined before the checks, so the message is certainly queued. It has to wait there, since no
  // frame is running to deliver it.
  native.join();
  EXPECT_TRUE(receiver.got.empty());
  EXPECT_EQ(NativeBridge::PendingMessages(), 1u);
  const long long before = runtime.time().frameCount;
  runtime.Step();
  ASSERT_EQ(receiver.got.size(), 1u);
  EXPECT_EQ(receiver.got[0].text, "from java");
  // A Step raises frameCount by one, so a message sent between frames arrives in the very next
  // frame.
  EXPECT_EQ(receiver.got[0].frame, before + 1);
  EXPECT_EQ(receiver.got[0].thread, std::this_thread::get_id());

  // From the main thread inside a frame: not in that frame, in the next.
  caller.callNow = true;
  // The Update in this frame makes the call and the answer is queued at once, yet the receiver
  // still has only the first message.
  runtime.Step();
  EXPECT_EQ(receiver.got.size(), 1u) << "delivered inside the frame that sent it";
  runtime.Step();
  ASSERT_EQ(receiver.got.size(), 2u);
  EXPECT_EQ(receiver.got[1].text, R"({"showPersonalized":"1"})");
  EXPECT_EQ(receiver.got[1].frame, caller.calledFrame + 1);

  sendFromService = true;
  runtime.Step();
  EXPECT_EQ(receiver.got.size(), 2u) << "delivered inside the frame that sent it";
  runtime.Step();
  ASSERT_EQ(receiver.got.size(), 3u);
  EXPECT_EQ(receiver.got[2].frame, serviceFrame + 1);
  EXPECT_EQ(NativeBridge::PendingMessages(), 0u);
}

TEST_F(NativeBridgeTest, MessagesGoToTheFirstActiveObjectAndMissingTargetsAreDropped) {
  engine::Runtime runtime;
  NativeBridge::AttachTo(runtime);
  // Created first and then deactivated, so a lookup by creation order that ignored activity would
  // pick it and fail the test.
  auto& hidden = runtime.CreateObject("Target");
  auto& hiddenReceiver = hidden.AddComponent<Receiver>();
  hiddenReceiver.Listen("OnAnswer");
  hidden.SetActive(false);
  auto& first = runtime.CreateObject("Target").AddComponent<Receiver>();
  first.Listen("OnAnswer");
  auto& second = runtime.CreateObject("Target").AddComponent<Receiver>();
  second.Listen("OnAnswer");

  // Starts after the set-up, so it holds only what the messages below cause.
  Warnings warnings;
  NativeBridge::SendMessage("Target", "OnAnswer", "one");
  // The two messages without a target stand between the two good ones, so the test also shows that
  // a drop does not hold up what follows.
  NativeBridge::SendMessage("Nobody", "OnAnswer", "lost");
  NativeBridge::SendMessage("Target", "OnOther", "lost too");
  NativeBridge::SendMessage("Target", "OnAnswer", "two");
  // One frame handles all four messages in the order they were sent.
  runtime.Step();

  ASSERT_EQ(first.got.size(), 2u);
  EXPECT_EQ(first.got[0].text, "one");
  EXPECT_EQ(first.got[1].text, "two");
  EXPECT_TRUE(second.got.empty());
  EXPECT_TRUE(hiddenReceiver.got.empty());
  EXPECT_EQ(NativeBridge::PendingMessages(), 0u);
  const auto lines = warnings.Lines();
  // Each dropped message leaves one warning, which names the missing object or the method nobody
  // registered.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Nobody"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("OnOther"), std::string::npos) << lines[1];
}

}  // namespace

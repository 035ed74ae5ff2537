/*
 * Keeps a process-wide table of Java-style classes and a queue of text messages for scene objects.
 * A JavaClass looks its class up once and then works on the shared data, so calls and field access
 * never touch the registry again. Messages are queued with a frame stamp from whichever thread
 * sends them, and a frame service of the attached runtime hands them to objects by name. The
 * registry, the attachment and the fields of each class have separate mutexes, and none of them is
 * held while a method body or message handler runs.
 */
#include "engine/NativeBridge.h"

#include <exception>
#include <mutex>
#include <thread>

#include "engine/ConcurrentQueue.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace engine {

const char* JavaTypeName(JavaType type) {
  switch (type) {
    case JavaType::Void: return "void";
    case JavaType::Bool: return "boolean";
    case JavaType::Int: return "int";
    case JavaType::Float: return "float";
    case JavaType::String: return "java.lang.String";
    case JavaType::Object: return "java.lang.Object";
  }
  return "?";
}

// Each call allocates its own string, and handles compare by that pointer, so two objects made
// with the same class name are not equal.
JavaObject JavaObject::New(std::string className) {
  JavaObject object;
  object.className_ = std::make_shared<const std::string>(std::move(className));
  return object;
}

const std::string& JavaObject::ClassName() const {
  static const std::string none;
  return className_ ? *className_ : none;
}

// The case numbers are positions in JavaValue, so reordering its alternatives means changing them
// here too. An unset value has index 0 and comes out as Void.
JavaType TypeOf(const JavaValue& value) {
  switch (value.index()) {
    case 1: return JavaType::Bool;
    case 2: return JavaType::Int;
    case 3: return JavaType::Float;
    case 4: return JavaType::String;
    case 5: return JavaType::Object;
    default: return JavaType::Void;
  }
}

// The base is built before the member, so exceptionClass is still whole when the message is joined
// and is moved from only afterwards.
JavaException::JavaException(std::string exceptionClass, const std::string& message)
    : std::runtime_error(exceptionClass + ": " + message), exceptionClass_(std::move(exceptionClass)) {
  stackTrace_ = std::string(what()) + "\n\tat engine.NativeBridge (native bridge)";
}

// Adds without replacing, so overloads share a name. Of two entries with the same signature,
// Invoke finds the one registered first.
JavaClassDefinition& JavaClassDefinition::StaticMethod(std::string name, std::vector<JavaType> parameters,
                                                       JavaType result, JavaMethodBody body) {
  methods_.emplace(std::move(name), Method{std::move(parameters), result, std::move(body)});
  return *this;
}

// A second value for the same name replaces the first. Passing std::monostate declares the field
// but leaves its type open until the first typed SetField.
JavaClassDefinition& JavaClassDefinition::StaticField(std::string name, JavaValue value) {
  fields_[std::move(name)] = std::move(value);
  return *this;
}

namespace detail {
// Shared by the registry and the JavaClass handles, so it lives until the last of them lets go.
// Methods are read without a lock, which holds only while nothing changes them after registration;
// fields need fieldMutex.
struct JavaClassData {
  std::string name;
  std::multimap<std::string, JavaClassDefinition::Method> methods;  // fixed once registered
  std::mutex fieldMutex;
  std::map<std::string, JavaValue> fields;
};
}  // namespace detail

namespace {

std::string Signature(const std::string& method, const std::vector<JavaType>& parameters, JavaType result) {
  std::string text = std::string(JavaTypeName(result)) + " " + method + "(";
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (i) text += ", ";
    text += JavaTypeName(parameters[i]);
  }
  return text + ")";
}

struct Message {
  std::string objectName;
  std::string method;
  std::string text;
  // -1 when the sender was not on the main thread or no runtime was attached.
  long long frame;  // delivered once the runtime's frame count passes it
};

struct BridgeState {
  std::mutex registryMutex;
  std::map<std::string, std::shared_ptr<detail::JavaClassData>> classes;

  ConcurrentQueue<Message> messages;
  // Guards `attached` and `mainThread`.
  std::mutex attachMutex;
  Runtime* attached = nullptr;
  Subscription service;  // delivers to `attached`
  FrameServiceWake wake;  // a message is queued
  std::thread::id mainThread;
};

std::shared_ptr<detail::JavaClassData> MakeData(std::string name,
                                                std::multimap<std::string, JavaClassDefinition::Method> methods,
                                                std::map<std::string, JavaValue> fields) {
  auto data = std::make_shared<detail::JavaClassData>();
  data->name = std::move(name);
  data->methods = std::move(methods);
  data->fields = std::move(fields);
  return data;
}

// The first call also registers the player class, so it can be found before any RegisterClass.
// Initialisation of a local static runs once even when several threads arrive together.
BridgeState& State() {
  // Never destroyed: other threads may still send while the process exits.
  static BridgeState* state = [] {
    auto* s = new BridgeState();
    auto data = std::make_shared<detail::JavaClassData>();
    data->name = kPlayerClassName;
    data->fields["currentActivity"] = JavaObject::New(kActivityClassName);
    s->classes[kPlayerClassName] = std::move(data);
    return s;
  }();
  return *state;
}

// Returns when the frame service next needs to run.
double Deliver(Runtime& runtime) {
  auto& state = State();
  const long long frame = runtime.time().frameCount;
  // A message stamped 10 stays queued during frame 10 and is taken on frame 11. The due ones leave
  // the queue before any handler runs, so what a handler sends waits for a later frame.
  const std::vector<Message> due = state.messages.TakeIf([frame](const Message& m) { return m.frame < frame; });
  for (const auto& message : due) {
    // Looked up per message, because an earlier handler may have deactivated or renamed the
    // target.
    Object* object = runtime.FindActiveObject(message.objectName);
    if (!object) {
      Log::Warning("Native message \"" + message.method + "\" dropped: no active object named \"" +
                   message.objectName + "\"");
      continue;
    }
    // SendMessage contains what its handlers throw.
    if (!object->SendMessage(message.method, message.text)) {
      Log::Warning("Native message \"" + message.method + "\" dropped: object \"" + message.objectName +
                   "\" has no receiver for it");
    }
  }
  // Messages sent on this frame wait for the next.
  return state.messages.SeemsEmpty() ? Runtime::kServiceUntilWoken : Runtime::kServiceNextFrame;
}

// Lives as long as the frame service that holds it: until the bridge attaches
// to another runtime or the runtime ends.
struct Attachment {
  explicit Attachment(Runtime* r) : runtime(r) {}
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() {
    auto& state = State();
    std::lock_guard lock(state.attachMutex);
    // When the bridge moves to another runtime, attached already names the new one by the time the
    // old attachment goes, and must then be left alone.
    if (state.attached == runtime) state.attached = nullptr;
  }
  Runtime* runtime;
};

}  // namespace

void NativeBridge::RegisterClass(JavaClassDefinition definition) {
  // Built before the lock is taken, so the registry is held only for the swap of one pointer.
  auto data = MakeData(std::move(definition.name_), std::move(definition.methods_), std::move(definition.fields_));
  auto& state = State();
  std::lock_guard lock(state.registryMutex);
  state.classes[data->name] = std::move(data);
}

// Handles already made share the data and keep working; only new look-ups by this name fail.
bool NativeBridge::UnregisterClass(const std::string& name) {
  auto& state = State();
  std::lock_guard lock(state.registryMutex);
  return state.classes.erase(name) != 0;
}

bool NativeBridge::HasClass(const std::string& name) {
  auto& state = State();
  std::lock_guard lock(state.registryMutex);
  return state.classes.count(name) != 0;
}

void NativeBridge::SendMessage(std::string objectName, std::string method, std::string text) {
  auto& state = State();
  // On the main thread the message waits for the next frame; from any other
  // thread it goes with the next delivery, which is always a later frame.
  long long frame = -1;
  {
    // Held while the frame count is read, so that ~Attachment cannot clear attached between the
    // test and the use.
    std::lock_guard lock(state.attachMutex);
    if (state.attached && std::this_thread::get_id() == state.mainThread) frame = state.attached->time().frameCount;
  }
  state.messages.Enqueue({std::move(objectName), std::move(method), std::move(text), frame});
  // Woken after the message is queued, so that the service finds it when it runs.
  state.wake.Wake();
}

void NativeBridge::AttachTo(Runtime& runtime) {
  auto& state = State();
  {
    std::lock_guard lock(state.attachMutex);
    // Attaching again to the same runtime changes nothing, not even which thread counts as main.
    if (state.attached == &runtime) return;
    state.attached = &runtime;
    state.mainThread = std::this_thread::get_id();
  }
  auto attachment = std::make_shared<Attachment>(&runtime);
  // Must stay outside the lock above: replacing the service drops the old Attachment, whose
  // destructor takes attachMutex. The callback holds its Attachment by shared_ptr because an
  // Attachment cannot be copied.
  state.service = runtime.SubscribeFrameService([attachment] { return Deliver(*attachment->runtime); }, state.wake);
}

size_t NativeBridge::PendingMessages() {
  return State().messages.Size();
}

JavaClass::JavaClass(const std::string& name) {
  auto& state = State();
  {
    std::lock_guard lock(state.registryMutex);
    // Copying the pointer under the lock keeps the data alive even if the class is unregistered
    // right after. Past the constructor's check data_ is not null, which the other methods rely
    // on.
    if (auto it = state.classes.find(name); it != state.classes.end()) data_ = it->second;
  }
  if (!data_) throw JavaException("java.lang.ClassNotFoundException", name);
}

const std::string& JavaClass::Name() const { return data_->name; }

JavaValue JavaClass::Invoke(const std::string& method, const JavaArgs& args, JavaType result) const {
  std::vector<JavaType> types;
  types.reserve(args.size());
  for (const auto& arg : args) types.push_back(TypeOf(arg));
  const JavaClassDefinition::Method* found = nullptr;
  auto [first, last] = data_->methods.equal_range(method);
  for (auto it = first; it != last; ++it) {
    // The match is exact, without conversions: an int argument does not find a method taking
    // float, and the wrong result type fails as well.
    if (it->second.parameters == types && it->second.result == result) {
      found = &it->second;
      break;
    }
  }
  if (!found) {
    throw JavaException("java.lang.NoSuchMethodError",
                        "no static method " + Signature(method, types, result) + " in class " + data_->name);
  }
  JavaValue answer;
  try {
    answer = found->body(args);
  } catch (const JavaException&) {
    throw;
  } catch (const std::exception& e) {
    throw JavaException("java.lang.RuntimeException", data_->name + "." + method + ": " + e.what());
  }
  // A body registered with explicit types may answer with anything. Checking here lets CallStatic
  // take the result out of the variant as R.
  if (TypeOf(answer) != result) {
    throw JavaException("java.lang.ClassCastException", data_->name + "." + method + " answered " +
                                                            JavaTypeName(TypeOf(answer)) + " for " +
                                                            JavaTypeName(result));
  }
  return answer;
}

JavaValue JavaClass::GetField(const std::string& field) const {
  std::lock_guard lock(data_->fieldMutex);
  auto it = data_->fields.find(field);
  if (it == data_->fields.end()) {
    throw JavaException("java.lang.NoSuchFieldError", "no static field " + field + " in class " + data_->name);
  }
  // Returns a copy made under the lock, so the caller never refers to a field that another thread
  // may be writing.
  return it->second;
}

void JavaClass::SetField(const std::string& field, JavaValue value) const {
  std::lock_guard lock(data_->fieldMutex);
  auto it = data_->fields.find(field);
  if (it == data_->fields.end()) {
    throw JavaException("java.lang.NoSuchFieldError", "no static field " + field + " in class " + data_->name);
  }
  // An unset field takes a value of any type and has that type from then on. A typed field refuses
  // others: a float for an int field throws, and so does std::monostate.
  if (TypeOf(it->second) != JavaType::Void && TypeOf(it->second) != TypeOf(value)) {
    throw JavaException("java.lang.NoSuchFieldError", "static field " + field + " of class " + data_->name +
                                                          " is " + JavaTypeName(TypeOf(it->second)) + ", not " +
                                                          JavaTypeName(TypeOf(value)));
  }
  it->second = std::move(value);
}

// Called by GetStatic with its own copy of the value, so it needs no lock.
void JavaClass::FieldTypeMismatch(const std::string& field, JavaType wanted, const JavaValue& held) const {
  throw JavaException("java.lang.NoSuchFieldError", "static field " + field + " of class " + data_->name + " is " +
                                                        JavaTypeName(TypeOf(held)) + ", not " + JavaTypeName(wanted));
}

}  // namespace engine

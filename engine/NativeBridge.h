#pragma once
// The native bridge: Java-style classes with static methods and static fields,
// registered by name, and text messages from the native side to a named scene
// object.
//
// A class or method that is not registered fails the way a missing Java class
// does: JavaClass throws JavaException, which the caller may catch. Methods are
// matched by name, parameter types and result type, as a Java signature is.
//
// Threads: any thread may register classes, call them, read and set their
// fields and send messages; messages are delivered on the main thread, the
// thread that called AttachTo.
//
// Index: values (JavaType, JavaObject, JavaValue, JavaException); defining a
// class (JavaClassDefinition); calling one (JavaClass); the registry and the
// message queue (NativeBridge).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class Runtime;

enum class JavaType { Void, Bool, Int, Float, String, Object };
const char* JavaTypeName(JavaType type);

// A handle of an object on the native side (the current activity...). Copies
// refer to the same object; a default handle is null.
class JavaObject {
 public:
  JavaObject() = default;
  static JavaObject New(std::string className);
  bool IsNull() const { return !className_; }
  // Empty for the null handle.
  const std::string& ClassName() const;
  bool operator==(const JavaObject& other) const { return className_ == other.className_; }

 private:
  std::shared_ptr<const std::string> className_;
};

// std::monostate stands for no value: a void result or an unset field.
using JavaValue = std::variant<std::monostate, bool, int, float, std::string, JavaObject>;
using JavaArgs = std::vector<JavaValue>;
JavaType TypeOf(const JavaValue& value);

class JavaException : public std::runtime_error {
 public:
  // exceptionClass: e.g. "java.lang.ClassNotFoundException".
  JavaException(std::string exceptionClass, const std::string& message);
  const std::string& ExceptionClass() const { return exceptionClass_; }
  // The exception and where it was raised, one frame a line.
  const std::string& StackTrace() const { return stackTrace_; }

 private:
  std::string exceptionClass_;
  std::string stackTrace_;
};

namespace detail {
template <class T>
constexpr JavaType JavaTypeOf() {
  using D = std::decay_t<T>;
  if constexpr (std::is_void_v<D>) return JavaType::Void;
  else if constexpr (std::is_same_v<D, bool>) return JavaType::Bool;
  else if constexpr (std::is_same_v<D, int>) return JavaType::Int;
  else if constexpr (std::is_same_v<D, float>) return JavaType::Float;
  else if constexpr (std::is_same_v<D, std::string>) return JavaType::String;
  else if constexpr (std::is_same_v<D, JavaObject>) return JavaType::Object;
  else static_assert(sizeof(T) == 0, "the bridge passes bool, int, float, std::string and JavaObject");
}

template <class T>
JavaValue ToJava(T&& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, JavaValue>) return std::forward<T>(value);
  else if constexpr (std::is_same_v<D, bool> || std::is_same_v<D, int> || std::is_same_v<D, float> ||
                     std::is_same_v<D, JavaObject>) return JavaValue(std::forward<T>(value));
  else if constexpr (std::is_convertible_v<T, std::string>) return JavaValue(std::string(std::forward<T>(value)));
  else static_assert(sizeof(T) == 0, "the bridge passes bool, int, float, text and JavaObject");
}

struct JavaClassData;
}  // namespace detail

using JavaMethodBody = std::function<JavaValue(const JavaArgs&)>;

// A class to register: static methods (overloads allowed) and static fields.
class JavaClassDefinition {
 public:
  explicit JavaClassDefinition(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

  // The body gets arguments of exactly the parameter types and must answer
  // with a value of the result type (std::monostate for Void).
  JavaClassDefinition& StaticMethod(std::string name, std::vector<JavaType> parameters, JavaType result,
                                    JavaMethodBody body);
  // The signature is taken from body's parameter and result types.
  template <class F>
  JavaClassDefinition& StaticMethod(std::string name, F&& body) {
    return Typed(std::move(name), std::function(std::forward<F>(body)));
  }
  JavaClassDefinition& StaticField(std::string name, JavaValue value);

  struct Method {
    std::vector<JavaType> parameters;
    JavaType result;
    JavaMethodBody body;
  };

 private:
  friend class NativeBridge;

  template <class R, class... A>
  JavaClassDefinition& Typed(std::string name, std::function<R(A...)> body) {
    return StaticMethod(std::move(name), {detail::JavaTypeOf<A>()...}, detail::JavaTypeOf<R>(),
                        [body = std::move(body)](const JavaArgs& args) {
                          return Call(body, args, std::index_sequence_for<A...>{});
                        });
  }
  template <class R, class... A, size_t... I>
  static JavaValue Call(const std::function<R(A...)>& body, const JavaArgs& args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      body(std::get<std::decay_t<A>>(args[I])...);
      return std::monostate{};
    } else {
      return JavaValue(body(std::get<std::decay_t<A>>(args[I])...));
    }
  }

  std::string name_;
  std::multimap<std::string, Method> methods_;
  std::map<std::string, JavaValue> fields_;
};

// A handle of a registered class.
class JavaClass {
 public:
  // Throws JavaException (java.lang.ClassNotFoundException) when no class of
  // that name is registered.
  explicit JavaClass(const std::string& name);
  const std::string& Name() const;

  // Calls the static method whose parameter types are those of args and whose
  // result type is R; throws JavaException (java.lang.NoSuchMethodError) when
  // there is none. An exception inside the method reaches the caller as a
  // JavaException.
  template <class R = void, class... A>
  R CallStatic(const std::string& method, A&&... args) const {
    JavaValue result = Invoke(method, JavaArgs{detail::ToJava(std::forward<A>(args))...}, detail::JavaTypeOf<R>());
    if constexpr (!std::is_void_v<R>) return std::get<R>(std::move(result));
  }
  JavaValue Invoke(const std::string& method, const JavaArgs& args, JavaType result) const;

  // Throws JavaException (java.lang.NoSuchFieldError) for a missing field or
  // one that holds another type.
  template <class T>
  T GetStatic(const std::string& field) const {
    JavaValue value = GetField(field);
    if constexpr (std::is_same_v<T, JavaValue>) {
      return value;
    } else {
      if (!std::holds_alternative<T>(value)) FieldTypeMismatch(field, detail::JavaTypeOf<T>(), value);
      return std::get<T>(std::move(value));
    }
  }
  // Sets an existing field; the value keeps the field's type unless the field
  // is unset.
  template <class T>
  void SetStatic(const std::string& field, T&& value) const {
    SetField(field, detail::ToJava(std::forward<T>(value)));
  }

 private:
  JavaValue GetField(const std::string& field) const;
  void SetField(const std::string& field, JavaValue value) const;
  [[noreturn]] void FieldTypeMismatch(const std::string& field, JavaType wanted, const JavaValue& held) const;
  std::shared_ptr<detail::JavaClassData> data_;
};

// The engine's player class; its static field "currentActivity" holds the
// current activity.
inline constexpr const char* kPlayerClassName = "engine.Player";
inline constexpr const char* kActivityClassName = "android.app.Activity";

// The process-wide registry and the message queue.
class NativeBridge {
 public:
  // Replaces a class of the same name; handles made earlier keep the old one.
  static void RegisterClass(JavaClassDefinition definition);
  static bool UnregisterClass(const std::string& name);
  static bool HasClass(const std::string& name);

  // "To the object named objectName, call method with text". Any thread may
  // send. Delivered on the main thread on a later frame, to the handler that
  // a component of the first active object of that name registered under
  // method; a message to a missing object or method is logged and dropped.
  static void SendMessage(std::string objectName, std::string method, std::string text);
  // Delivers messages once a frame of runtime, for as long as it exists. The
  // thread that attaches is the main thread.
  static void AttachTo(Runtime& runtime);
  static size_t PendingMessages();
};

}  // namespace engine

#pragma once
// How input and I/O report failure: a Result holds either the value or the
// text of why there is none (naming the file, flag or field), and must be
// read. Status is the form for operations without a value. A failure may
// carry a kind as well, for callers that act on it (a missing optional file).
// Code whose failures do not reach its caller logs and returns the neutral
// value instead: ENGINE_FAIL_IF in engine/Log.h.
//
//   Result<int> Parse(const std::string& text);
//   if (auto n = Parse(text)) Use(*n); else Report(n.Error());
//   Status Save() { if (...) return Failure("cannot write " + path); return {}; }
#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace engine {

// The kind of a failure that says nothing beyond its text.
enum class Plain {};

template <class Kind = Plain>
struct Failure {
  Failure(std::string text, Kind kind = {}) : text(std::move(text)), kind(kind) {}
  std::string text;
  Kind kind;
};
Failure(std::string) -> Failure<Plain>;
Failure(const char*) -> Failure<Plain>;
template <class Kind>
Failure(std::string, Kind) -> Failure<Kind>;
template <class Kind>
Failure(const char*, Kind) -> Failure<Kind>;

template <class T, class Kind = Plain>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure<Kind>> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : value_(std::forward<U>(value)) {}
  Result(Failure<Kind> failure) : error_(std::move(failure.text)), kind_(failure.kind) {}

  explicit operator bool() const { return value_.has_value(); }
  // The value; reading it from a failure is a fault of the caller.
  T& Value() & { return (assert(value_), *value_); }
  const T& Value() const& { return (assert(value_), *value_); }
  T&& Value() && { return (assert(value_), std::move(*value_)); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }
  T&& operator*() && { return std::move(*this).Value(); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  template <class U>
  T ValueOr(U&& fallback) const& {
    return value_ ? *value_ : T(std::forward<U>(fallback));
  }
  template <class U>
  T ValueOr(U&& fallback) && {
    return value_ ? std::move(*value_) : T(std::forward<U>(fallback));
  }
  // Empty on success.
  const std::string& Error() const { return error_; }
  // Read it only from a failure.
  Kind FailureKind() const { return kind_; }
  // The value as an optional, for code that keeps "none" as its neutral value.
  std::optional<T> Take() && { return std::move(value_); }

 private:
  std::optional<T> value_;
  std::string error_;
  Kind kind_{};
};

template <class Kind>
class [[nodiscard]] Result<void, Kind> {
 public:
  Result() = default;
  Result(Failure<Kind> failure) : failed_(true), error_(std::move(failure.text)), kind_(failure.kind) {}

  explicit operator bool() const { return !failed_; }
  const std::string& Error() const { return error_; }
  Kind FailureKind() const { return kind_; }

 private:
  bool failed_ = false;
  std::string error_;
  Kind kind_{};
};

using Status = Result<void>;

}  // namespace engine

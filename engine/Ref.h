#pragma once
// A reference to a scene object or component that reads as absent once its
// target has been destroyed; it never dangles. Main thread only: Get checks
// the weak count without taking a reference, which is safe because targets
// are released on the main thread.
#include <memory>

namespace engine {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(const std::shared_ptr<T>& target) : raw_(target.get()), target_(target) {}
  Ref(T* target) {
    if (target) {
      target_ = std::static_pointer_cast<T>(target->SharedFromThis());
      raw_ = target;
    }
  }
  Ref(T& target) : Ref(&target) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : Ref(other.Get()) {}

  T* Get() const {
    if (!raw_ || target_.expired() || raw_->IsDestroyed()) return nullptr;
    return raw_;
  }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.Get() == b.Get(); }

 private:
  T* raw_ = nullptr;
  std::weak_ptr<T> target_;
};

}  // namespace engine

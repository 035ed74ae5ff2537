#pragma once
// One of a factory's objects: made on its first request and kept for the
// rest of the process, or until the slot is assigned a fresh one. Holder
// owns it: std::unique_ptr, or std::shared_ptr where its users may keep it
// after the slot lets go. Main thread only.
#include <memory>

namespace Kestrune {

template <class T, template <class...> class Holder = std::unique_ptr>
class MadeOnFirstUse {
 public:
  Holder<T>& Get() {
    if (!object_) object_ = Holder<T>(new T());
    return object_;
  }

 private:
  Holder<T> object_;
};

}  // namespace Kestrune

#pragma once
// A system library opened for the life of the process, its functions bound by
// name: how libcurl and libcrypto are loaded when first needed rather than at
// start.
//
//   auto library = SharedLibrary::Open("libz.so.1");
//   if (!library) return Failure(library.Error());
//   library->Bind("zlibVersion", api.version);
//   if (Status all = library->Complete(); !all) return Failure(all.Error());
#include "engine/Result.h"

namespace engine {

class SharedLibrary {
 public:
  // Never closed, so bound functions stay valid.
  static Result<SharedLibrary> Open(const char* name);

  // Sets slot to the function named symbol, or to null; the first name not
  // found is kept for Complete.
  template <class Function>
  void Bind(const char* symbol, Function& slot) {
    slot = reinterpret_cast<Function>(Symbol(symbol));
    if (!slot && !missing_) missing_ = symbol;
  }
  // Fails naming the library and the first function Bind did not find.
  Status Complete() const;

 private:
  SharedLibrary(const char* name, void* handle) : name_(name), handle_(handle) {}
  void* Symbol(const char* symbol) const;

  const char* name_;
  void* handle_;
  const char* missing_ = nullptr;
};

}  // namespace engine

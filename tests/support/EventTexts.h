#pragma once
// An event's texts held for a call that borrows them (Texts{"3", "win"}), and
// a table as an event's parameters.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sdk/common/EventValues.h"

class Texts {
 public:
  Texts(std::initializer_list<std::string> texts) : held_(texts), refs_(held_.begin(), held_.end()) {}
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;
  operator Kestrune::EventTexts() const { return refs_; }
  // Parameters of these texts.
  Kestrune::EventParameters Parameters() const { return {refs_}; }

 private:
  std::vector<std::string> held_;
  std::vector<std::reference_wrapper<const std::string>> refs_;
};

// Borrows table for the call.
inline Kestrune::EventParameters TableOf(const Kestrune::Map& table) { return {{}, &table}; }

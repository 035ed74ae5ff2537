#pragma once
// The environment a test hands a child it starts with execve, made before
// fork so that the child only calls async-signal-safe functions.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// This process's environment with `set` set and `unset` removed, and the
// sanitizers' leak check off: a child whose leaks cannot be told from ours
// (the GL driver's own memory) or that may start no thread for the check.
// Every other check of a sanitizer build stays.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& set = {},
                                                 const std::vector<std::string>& unset = {}) {
  std::vector<std::string> env;
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = name == "ASAN_OPTIONS" || std::find(unset.begin(), unset.end(), name) != unset.end() ||
                          std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  env.push_back("ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  return env;
}

// The null-terminated array of pointers execve takes, into strings that
// outlive it.
inline std::vector<char*> ExecArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

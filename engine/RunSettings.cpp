/*
 * Answers each read from the installed map if it holds the name, else with the caller's shipped
 * value; the map must stay alive while installed.
 */
#include "engine/RunSettings.h"

namespace engine {
namespace {
const std::map<std::string, double>* installed = nullptr;
}  // namespace

double RunSetting(const std::string& name, double shipped) {
  if (!installed) return shipped;
  const auto it = installed->find(name);
  return it == installed->end() ? shipped : it->second;
}

void InstallRunSettings(const std::map<std::string, double>* settings) { installed = settings; }

}  // namespace engine

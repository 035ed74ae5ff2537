#pragma once
// Values a run sets for itself over the shipped ones, by the names the code
// reads them under (a what-if run's pacing). Nothing is set in a normal run,
// so every read answers the shipped value it is given. Main thread only.
#include <map>
#include <string>

namespace engine {

// The run's value of `name`, else `shipped`.
double RunSetting(const std::string& name, double shipped);
// Not owned; nullptr (the default) leaves every shipped value.
void InstallRunSettings(const std::map<std::string, double>* settings);

}  // namespace engine

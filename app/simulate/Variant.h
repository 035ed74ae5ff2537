#pragma once
// A variant of a what-if run: a name and the settings it plays with over the
// shipped values ("slow:InterstitialDelayTime=90,InterstitialMinimalDelay=60").
#include <optional>
#include <string>

#include "app/SettingOverrides.h"

namespace simulate {

struct Variant {
  std::string name;
  std::string assignments;  // as given after the colon; empty for the shipped settings
  SettingOverrides overrides;
};

// "NAME" (the shipped settings) or "NAME:SETTING=VALUE,...". A name is
// letters, digits, '-', '_' and '.'. An error names the variant and the
// setting.
engine::Result<Variant> ParseVariant(const std::string& text);

}  // namespace simulate

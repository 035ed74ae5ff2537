/*
 * Turns a JSON demand file into an AdDemand, or into one error text that names the file and what
 * is wrong in it. LoadAdDemandFile reads the text, LoadAdDemandText parses it and ParseAdDemand
 * walks the objects through Reader, which checks the fields it is asked for. The first bad field
 * throws FieldError, which ParseAdDemand turns into a Failure. An absent key keeps the default
 * from its struct, so a file names only what differs, apart from units, which is required.
 */
#include "platform/mediation/AdDemand.h"

#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/Files.h"
#include "engine/Json.h"

namespace platform::mediation {
namespace {

using engine::Json;

// A field that is not what it should be; the message names its path.
struct FieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Checked access to one JSON object, with the dotted path that error messages use. It keeps a
// reference to the object, so the parsed JSON must outlive it. Keys that nobody asks for go
// unnoticed.
class Reader {
 public:
  Reader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) throw FieldError(Where() + " must be an object");
  }

  // Null stands for an absent key. An explicit JSON null is returned as a value, and the typed
  // readers below refuse it.
  const Json* Member(const char* key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  std::string Path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  // Both limits are allowed values, and out changes only after the check. A fill_rate of 1.5 gives
  // "fill_rate must be a number from 0 to 1", with the path in front.
  void Number(const char* key, double& out, double min, double max) const {
    const Json* v = Member(key);
    if (!v) return;
    if (!v->is_number() || v->get<double>() < min || v->get<double>() > max) {
      throw FieldError(Path(key) + " must be a number from " + Text(min) + " to " + Text(max));
    }
    out = v->get<double>();
  }
  void Bool(const char* key, bool& out) const {
    const Json* v = Member(key);
    if (!v) return;
    if (!v->is_boolean()) throw FieldError(Path(key) + " must be true or false");
    out = v->get<bool>();
  }
  void String(const char* key, std::string& out) const {
    const Json* v = Member(key);
    if (!v) return;
    if (!v->is_string() || v->get<std::string>().empty()) throw FieldError(Path(key) + " must be a non-empty text");
    out = v->get<std::string>();
  }
  // [min, max] with 0 <= min <= max.
  void Range(const char* key, double& min, double& max) const {
    const Json* v = Member(key);
    if (!v) return;
    // Size and types are tested before the values are read, because get<double> on a text throws
    // an exception that is not a FieldError. [2, 2] passes, [2, 1] does not.
    if (!v->is_array() || v->size() != 2 || !(*v)[0].is_number() || !(*v)[1].is_number() ||
        (*v)[0].get<double>() < 0 || (*v)[0].get<double>() > (*v)[1].get<double>()) {
      throw FieldError(Path(key) + " must be [min, max] with 0 <= min <= max");
    }
    min = (*v)[0].get<double>();
    max = (*v)[1].get<double>();
  }

 private:
  static std::string Text(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  std::string Where() const { return path_.empty() ? "the file" : path_; }
  const Json& object_;
  std::string path_;
};

constexpr double kHuge = 1e9;

UnitDemand ParseUnit(const Json& json, const std::string& path) {
  const Reader r(json, path);
  UnitDemand unit;
  r.Number("fill_rate", unit.fillRate, 0, 1);
  r.Range("load_latency_seconds", unit.minLatency, unit.maxLatency);
  // The lower limit keeps the expiry above 0, so a loaded ad has some time in which it can be
  // shown.
  r.Number("expiry_seconds", unit.expirySeconds, 0.001, kHuge);
  r.Number("show_seconds", unit.showSeconds, 0.001, kHuge);
  if (const Json* revenue = r.Member("revenue")) {
    const Reader rr(*revenue, r.Path("revenue"));
    rr.Range("per_impression", unit.minRevenue, unit.maxRevenue);
    rr.Number("without_revenue", unit.withoutRevenue, 0, 1);
    rr.String("currency", unit.currency);
  }
  if (const Json* networks = r.Member("networks")) {
    const std::string where = r.Path("networks");
    if (!networks->is_object() || networks->empty()) {
      throw FieldError(where + " must be an object of network names and weights");
    }
    // Networks from the file replace the default entry instead of joining it. The list cannot end
    // up empty, which PickNetwork in the SDK relies on.
    unit.networks.clear();
    for (const auto& [name, weight] : networks->items()) {
      // Weights are relative and need not add up to 1: weights 3 and 1 give shares of 75% and 25%.
      if (name.empty() || !weight.is_number() || weight.get<double>() <= 0) {
        throw FieldError(where + "." + name + " must be a weight above 0");
      }
      unit.networks.emplace_back(name, weight.get<double>());
    }
  }
  return unit;
}

Faults ParseFaults(const Json& json) {
  const Reader r(json, "faults");
  Faults faults;
  r.Bool("never_initialises", faults.neverInitialises);
  r.Number("duplicate_events", faults.duplicateShare, 0, 1);
  r.Number("other_unit_events", faults.otherUnitShare, 0, 1);
  r.String("other_unit_id", faults.otherUnitId);
  if (const Json* late = r.Member("late_events")) {
    const Reader lr(*late, "faults.late_events");
    lr.Number("share", faults.lateShare, 0, 1);
    lr.Range("seconds", faults.lateMinSeconds, faults.lateMaxSeconds);
  }
  if (const Json* windows = r.Member("no_fill")) {
    if (!windows->is_array()) throw FieldError("faults.no_fill must be a list of [from, to] windows");
    for (size_t i = 0; i < windows->size(); ++i) {
      const Json& w = (*windows)[i];
      // A window such as [5, 5] is accepted but never opens, because the SDK counts its end as
      // outside.
      if (!w.is_array() || w.size() != 2 || !w[0].is_number() || !w[1].is_number() || w[0].get<double>() < 0 ||
          w[0].get<double>() > w[1].get<double>()) {
        throw FieldError("faults.no_fill[" + std::to_string(i) + "] must be [from, to] with 0 <= from <= to");
      }
      faults.noFill.push_back({w[0].get<double>(), w[1].get<double>()});
    }
  }
  return faults;
}

}  // namespace

// Searches in file order and gives null for a unit without demand. The pointer leads into units,
// so it holds only while that list is unchanged.
const UnitDemand* AdDemand::Find(const std::string& unit) const {
  for (const auto& [id, demand] : units) {
    if (id == unit) return &demand;
  }
  return nullptr;
}

engine::Result<AdDemand> ParseAdDemand(const Json& json, const std::string& source) {
  try {
    const Reader r(json, "");
    AdDemand demand;
    r.Number("init_seconds", demand.initSeconds, 0, kHuge);
    if (const Json* consent = r.Member("consent_dialog")) {
      const Reader cr(*consent, "consent_dialog");
      cr.Bool("first_run", demand.consentDialogOnFirstRun);
      cr.Bool("headless_answer", demand.headlessConsentAnswer);
      cr.Number("headless_after_seconds", demand.headlessConsentAfterSeconds, 0, kHuge);
    }
    const Json* units = r.Member("units");
    // The key must be there, but an empty object passes and gives a demand that covers no unit.
    if (!units || !units->is_object()) throw FieldError("units must be an object of ad unit ids");
    for (const auto& [id, unit] : units->items()) {
      if (id.empty()) throw FieldError("units: an ad unit id must not be empty");
      demand.units.emplace_back(id, ParseUnit(unit, "units." + id));
    }
    if (const Json* faults = r.Member("faults")) demand.faults = ParseFaults(*faults);
    return demand;
  } catch (const FieldError& e) {
    // Puts the file in front of the field's message, as in "Ad demand file a.json: units must be
    // an object of ad unit ids".
    return engine::Failure("Ad demand file " + source + ": " + e.what());
  }
}

engine::Result<AdDemand> LoadAdDemandText(const std::string& text, const std::string& source) {
  const Json json = engine::ParseJson<Json>(text);
  // Broken text comes back as a discarded value, not as an exception. Without this test
  // ParseAdDemand would report it as a file that is not an object.
  if (json.is_discarded()) return engine::Failure("Ad demand file " + source + ": not valid JSON");
  return ParseAdDemand(json, source);
}

engine::Result<AdDemand> LoadAdDemandFile(const std::string& path) {
  // A demand file is a few ad units.
  constexpr std::size_t kMaxDemandBytes = 1 << 20;
  const engine::FileText read = engine::ReadWholeFile(path, kMaxDemandBytes);
  if (!read) return engine::Failure("Ad demand file " + path + ": cannot be read (" + read.Error() + ")");
  // The sessions of a simulated population load the same file one after
  // another: the text read last is kept with what it gave, so the same text
  // is not parsed again.
  static std::mutex mutex;
  static std::string lastPath;
  static std::string lastText;
  static std::optional<engine::Result<AdDemand>> lastLoaded;
  {
    std::lock_guard lock(mutex);
    // The file is read on every call, so a changed file is noticed by its text. A kept parse
    // failure is returned the same way as a kept demand.
    if (lastLoaded && lastPath == path && lastText == *read) return *lastLoaded;
  }
  // Parsing runs outside the lock, so two threads may parse the same text at once. Path, text and
  // result are then replaced under one lock and always belong together.
  engine::Result<AdDemand> loaded = LoadAdDemandText(*read, path);
  std::lock_guard lock(mutex);
  lastPath = path;
  lastText = *read;
  lastLoaded = loaded;
  return loaded;
}

}  // namespace platform::mediation

/*
 * Turns a request body into a batch of product or maker events, or into a refusal holding the
 * status and JSON to answer with. Both parsers go the same way: EventList checks size, syntax and
 * the "events" list, EventSpans finds the bytes of the events in the body, and then the fields are
 * read event by event. Faults do not stop the reading; they are collected by field and position,
 * so one answer tells the client about the whole batch. A single fault refuses the batch and
 * empties its events.
 */
#include "platform/collector/Batches.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/Json.h"

namespace platform::collector {
namespace {

using engine::Json;
using engine::ToJsonText;

// Builds the object afresh, starting with the status, and moves the other members in behind it. A
// "code" in the given body is dropped, so the one written always equals the HTTP status.
Refusal Answer(int status, Json body) {
  // "code" first, as the service writes it.
  Json ordered = Json{{"code", status}};
  for (auto& [key, value] : body.items()) {
    if (key != "code") ordered[key] = std::move(value);
  }
  return {status, ToJsonText(ordered)};
}

Refusal MissingField(const char* field) {
  return Answer(400, Json{{"error", "Request missing required field"}, {"missing_field", field}});
}

// Positions of the events at fault, by field: {"event_type": [3, 7]}.
using FieldPositions = std::map<std::string, std::vector<std::size_t>>;

Json PositionsJson(const FieldPositions& positions) {
  Json table = Json::object();
  for (const auto& [field, list] : positions) table[field] = list;
  return table;
}

// A missing field and one that is not a string both give an empty string, so callers that test for
// empty report a number in "event_type" as missing, not invalid.
std::string StringField(const Json& event, const char* name) {
  const auto it = event.find(name);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes whole numbers written as floats too: 12.0 gives 12, while 1.5, a string or null gives
// nothing. The bound of 9e15 lies just under 2^53, up to which a double holds integers exactly,
// and it keeps the cast within range.
std::optional<std::int64_t> IntegerOf(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> NumberOf(const Json& event, const char* name) {
  const auto it = event.find(name);
  if (it == event.end() || !it->is_number()) return std::nullopt;
  const double d = it->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// The end of the JSON value that starts at `at` in valid JSON text.
std::size_t ValueEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  if (text[at] == '"') {
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      // Steps over the escaped character, so an escaped quote does not end the string: in "a\"b"
      // the scan passes the inner quote and stops at the last one.
      if (text[at] == '\\') ++at;
    }
    return std::min(at + 1, text.size());
  }
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    // Counts braces and brackets together, which is enough because the text is already known to be
    // valid JSON.
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '"') {
        // Jumps over a whole string, so that a bracket inside it is not counted. The -1 lands on
        // the closing quote, and the loop's ++at moves past it.
        at = ValueEnd(text, at) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return at + 1;
      }
    }
    return text.size();
  }
  while (at < text.size() && text[at] != ',' && text[at] != ']' && text[at] != '}' && !IsSpace(text[at])) ++at;
  return at;
}

// The bytes of each element of the body's (last) "events" list, as sent;
// body is valid JSON. Empty when the key is written with escapes.
std::vector<std::string_view> EventSpans(std::string_view body) {
  // The spans point into body and are good only while it lives; both parsers copy them into the
  // events' text. For {"events":[1, 22]} the result is "1" and "22", without the space between.
  std::vector<std::string_view> spans;
  std::size_t at = SkipSpace(body, 0);
  if (at >= body.size() || body[at] != '{') return spans;
  for (at = SkipSpace(body, at + 1); at < body.size() && body[at] == '"';) {
    const std::size_t keyEnd = ValueEnd(body, at);
    // keyEnd is past the closing quote, so both quotes are cut off: with "events" starting at 1
    // and ending at 9, the key is the 6 characters from 2.
    const std::string_view key = body.substr(at + 1, keyEnd - at - 2);
    if (key.find('\\') != std::string_view::npos) return {};
    at = SkipSpace(body, SkipSpace(body, keyEnd) + 1);  // past the ':'
    const std::size_t valueEnd = ValueEnd(body, at);
    if (key == "events" && body[at] == '[') {
      // A repeated key starts over, since the parsed JSON keeps the last value as well and the two
      // lists must match.
      spans.clear();
      for (std::size_t element = SkipSpace(body, at + 1); element < valueEnd && body[element] != ']';) {
        const std::size_t end = ValueEnd(body, element);
        spans.push_back(body.substr(element, end - element));
        element = SkipSpace(body, end);
        if (element < valueEnd && body[element] == ',') element = SkipSpace(body, element + 1);
      }
    }
    at = SkipSpace(body, valueEnd);
    if (at < body.size() && body[at] == ',') at = SkipSpace(body, at + 1);
  }
  return spans;
}

// The "events" list of a batch body, or the refusal.
std::optional<Refusal> EventList(std::string_view body, Json& parsed, const Json*& events) {
  // Size is checked before parsing, so an oversized body costs no parse; parsed then stays null.
  if (body.size() > kMaxBodyBytes) return TooLarge();
  parsed = engine::ParseJson<Json>(body);
  if (parsed.is_discarded() || !parsed.is_object()) return Answer(400, Json{{"error", "Invalid JSON request body"}});
  const auto it = parsed.find("events");
  if (it == parsed.end() || !it->is_array() || it->empty()) return MissingField("events");
  if (it->size() > kMaxBatchEvents) return TooLarge();
  // Points into parsed, so the caller must keep parsed alive and unchanged while it uses events.
  events = &*it;
  return std::nullopt;
}

// Reads one product event into out; the problems go into missing and invalid.
void ReadProductEvent(const Json& event, std::string_view sent, std::size_t position, ProductEvent& out,
                      FieldPositions& missing, FieldPositions& invalid) {
  if (!event.is_object()) {
    invalid["event"].push_back(position);
    return;
  }
  out.eventType = StringField(event, "event_type");
  if (out.eventType.empty()) missing["event_type"].push_back(position);
  const auto device = event.find("device_id");
  const auto user = event.find("user_id");
  // A null id counts as not sent. One of the two ids is enough; when both are absent, the fault is
  // reported under "device_id" alone.
  const bool hasDevice = device != event.end() && !device->is_null();
  const bool hasUser = user != event.end() && !user->is_null();
  if (!hasDevice && !hasUser) missing["device_id"].push_back(position);
  if (hasDevice) {
    // An id that is present but of the wrong type or under five bytes is invalid, not missing,
    // even if the other id is good.
    if (device->is_string() && device->get_ref<const std::string&>().size() >= kShortestId) {
      out.deviceId = device->get<std::string>();
    } else {
      invalid["device_id"].push_back(position);
    }
  }
  if (hasUser) {
    if (user->is_string() && user->get_ref<const std::string&>().size() >= kShortestId) {
      out.userId = user->get<std::string>();
    } else {
      invalid["user_id"].push_back(position);
    }
  }
  if (const auto time = event.find("time"); time != event.end()) {
    // Leaving out the time is fine, but a null one is a fault, because IntegerOf finds no number
    // in it.
    out.timeMs = IntegerOf(*time);
    if (!out.timeMs) invalid["time"].push_back(position);
  }
  if (const auto session = event.find("session_id"); session != event.end()) {
    const auto id = IntegerOf(*session);
    if (id) {
      out.sessionId = *id;
    } else {
      invalid["session_id"].push_back(position);
    }
  }
  if (const auto insert = event.find("insert_id"); insert != event.end() && !insert->is_null()) {
    if (insert->is_string()) {
      out.insertId = insert->get<std::string>();
    } else {
      invalid["insert_id"].push_back(position);
    }
  }
  if (const auto revenue = NumberOf(event, "revenue")) {
    out.revenue = revenue;
  } else if (const auto price = NumberOf(event, "price")) {
    // A price of 2.5 with a quantity of 3 gives 7.5; without a usable quantity it counts as one,
    // giving 2.5.
    out.revenue = *price * NumberOf(event, "quantity").value_or(1);
  }
  // Tests whether a revenue was found, not its amount, so an event with revenue 0 still takes its
  // detail from "productId".
  if (out.revenue) {
    out.detail = StringField(event, "productId");
  } else if (const auto properties = event.find("event_properties"); properties != event.end() && properties->is_object()) {
    if (const auto level = properties->find("Level"); level != properties->end() && level->is_number_integer()) {
      out.detail = std::to_string(level->get<std::int64_t>());
    }
  }
  if (const auto user_properties = event.find("user_properties");
      user_properties != event.end() && user_properties->is_object()) {
    const auto set = user_properties->find("$set");
    // Properties may come inside "$set" or directly in "user_properties"; "$set" wins when it is
    // an object. A playing_days that is not whole is left empty without refusing the batch.
    const Json& holder = set != user_properties->end() && set->is_object() ? *set : *user_properties;
    if (const auto days = holder.find("playing_days"); days != holder.end()) out.playingDays = IntegerOf(*days);
  }
  // An empty span means the bytes could not be found, and the event is written out again from the
  // parsed JSON.
  out.text = sent.empty() ? ToJsonText(event) : std::string(sent);
}

}  // namespace

Refusal UnknownApiKey() { return Answer(400, Json{{"error", "Invalid API key"}}); }

Refusal TooLarge() { return Answer(413, Json{{"error", "Payload too large"}}); }

ParsedProduct ParseProductBatch(std::string_view body) {
  ParsedProduct result;
  Json parsed;
  const Json* events = nullptr;
  if (auto refusal = EventList(body, parsed, events)) {
    // Without a key the key is what the service names first.
    if (refusal->status == 400 && parsed.is_object() && !parsed.contains("api_key")) refusal = MissingField("api_key");
    // A refusal made here leaves with an empty apiKey, even when the body has one.
    result.refusal = std::move(refusal);
    return result;
  }
  const auto key = parsed.find("api_key");
  if (key == parsed.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) {
    result.refusal = MissingField("api_key");
    return result;
  }
  // Copied before the events are read, so that a refusal for their fields still carries the key
  // and the caller can judge the key first.
  result.batch.apiKey = key->get<std::string>();
  FieldPositions missing;
  FieldPositions invalid;
  result.batch.events.resize(events->size());
  // Each event is kept in the bytes it came in.
  std::vector<std::string_view> spans = EventSpans(body);
  // If the scan and the parser disagree on the count, no span can be matched to its event by
  // index, so all are dropped and the events are written out again.
  if (spans.size() != events->size()) spans.assign(events->size(), std::string_view());
  for (std::size_t i = 0; i < events->size(); ++i) {
    ReadProductEvent((*events)[i], spans[i], i, result.batch.events[i], missing, invalid);
  }
  if (!missing.empty() || !invalid.empty()) {
    Json answer{{"error", "Request has invalid or missing fields"}};
    if (!missing.empty()) answer["events_with_missing_fields"] = PositionsJson(missing);
    if (!invalid.empty()) answer["events_with_invalid_fields"] = PositionsJson(invalid);
    result.refusal = Answer(400, std::move(answer));
    // Nothing of a refused batch may reach the store, not even its good events.
    result.batch.events.clear();
  }
  return result;
}

ParsedMaker ParseMakerBatch(std::string_view body) {
  ParsedMaker result;
  Json parsed;
  const Json* events = nullptr;
  if (auto refusal = EventList(body, parsed, events)) {
    result.refusal = std::move(refusal);
    return result;
  }
  FieldPositions missing;
  FieldPositions invalid;
  // Sized up front, so that index i means the same event in the result, the spans and the reported
  // positions.
  result.events.resize(events->size());
  std::vector<std::string_view> spans = EventSpans(body);
  if (spans.size() != events->size()) spans.assign(events->size(), std::string_view());
  for (std::size_t i = 0; i < events->size(); ++i) {
    const Json& event = (*events)[i];
    MakerEvent& out = result.events[i];
    if (!event.is_object()) {
      invalid["event"].push_back(i);
      continue;
    }
    out.eventId = StringField(event, "event_id");
    if (out.eventId.empty()) missing["event_id"].push_back(i);
    out.name = StringField(event, "name");
    if (out.name.empty()) missing["name"].push_back(i);
    // Taken if it is there: a maker event without a user id is not refused, unlike one without an
    // id or a name.
    out.userId = StringField(event, "user_id");
    if (const auto time = event.find("time"); time != event.end()) {
      out.timeMs = IntegerOf(*time);
      if (!out.timeMs) invalid["time"].push_back(i);
    }
    out.text = spans[i].empty() ? ToJsonText(event) : std::string(spans[i]);
  }
  if (!missing.empty() || !invalid.empty()) {
    Json answer{{"error", "Request has invalid or missing fields"}};
    if (!missing.empty()) answer["events_with_missing_fields"] = PositionsJson(missing);
    if (!invalid.empty()) answer["events_with_invalid_fields"] = PositionsJson(invalid);
    result.refusal = Answer(400, std::move(answer));
    result.events.clear();
  }
  return result;
}

}  // namespace platform::collector

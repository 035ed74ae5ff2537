/*
 * Turns the many overloads of an event call into one AnalyticsEvent for the receiver. Each
 * overload picks Texts or Table, a single target or a list, and the forced flag; Send then passes
 * the event to the derived class. Nothing is copied on the way: name, texts, table and targets are
 * borrowed from the caller, so a receiver that needs them after SendAnalyticsEvent returns must
 * copy them.
 */
#pragma once
// The SendEvent and SendEventForced forms of the plugin contract and of the
// analytics manager, as Dear ImGui's Text over TextV: one-line inline forms
// that all hand one AnalyticsEvent to the receiver's single virtual,
// Sink::SendAnalyticsEvent. The first text is the event's name, the others
// up to four parameters; a table form carries its parameters as a table.
#include <functional>
#include <string>

#include "sdk/common/EventValues.h"

namespace Kestrune {

// Sink must be the class that derives from EventForms<Sink>, because Send casts this object to it
// without a check.
template <class Sink>
class EventForms {
 public:
  using S = const std::string&;
  using Target = AnalyticsNetwork;
  using Targets = const AnalyticsTargets&;

  // A single target becomes a span of length 1 over the parameter t, which lives until the form
  // returns.
  void SendEvent(S name, const Map& table, Target t) { Table(name, table, {&t, 1}, false); }
  void SendEvent(S name, const Map& table, Targets t) { Table(name, table, t, false); }
  void SendEvent(S p1, Target t) { Texts(p1, {}, {&t, 1}, false); }
  void SendEvent(S p1, Targets t) { Texts(p1, {}, t, false); }
  void SendEvent(S p1, S p2, Target t) { Texts(p1, {p2}, {&t, 1}, false); }
  void SendEvent(S p1, S p2, Targets t) { Texts(p1, {p2}, t, false); }
  void SendEvent(S p1, S p2, S p3, Target t) { Texts(p1, {p2, p3}, {&t, 1}, false); }
  void SendEvent(S p1, S p2, S p3, Targets t) { Texts(p1, {p2, p3}, t, false); }
  // With the texts "a", "b", "c", "d" the event is named "a" and carries "b", "c", "d" as its
  // parameters.
  void SendEvent(S p1, S p2, S p3, S p4, Target t) { Texts(p1, {p2, p3, p4}, {&t, 1}, false); }
  void SendEvent(S p1, S p2, S p3, S p4, Targets t) { Texts(p1, {p2, p3, p4}, t, false); }
  void SendEvent(S p1, S p2, S p3, S p4, S p5, Target t) { Texts(p1, {p2, p3, p4, p5}, {&t, 1}, false); }
  void SendEvent(S p1, S p2, S p3, S p4, S p5, Targets t) { Texts(p1, {p2, p3, p4, p5}, t, false); }

  // These forms differ from the ones above only in passing true for forced.
  void SendEventForced(S name, const Map& table, Target t) { Table(name, table, {&t, 1}, true); }
  void SendEventForced(S name, const Map& table, Targets t) { Table(name, table, t, true); }
  void SendEventForced(S p1, Target t) { Texts(p1, {}, {&t, 1}, true); }
  void SendEventForced(S p1, Targets t) { Texts(p1, {}, t, true); }
  void SendEventForced(S p1, S p2, Target t) { Texts(p1, {p2}, {&t, 1}, true); }
  void SendEventForced(S p1, S p2, Targets t) { Texts(p1, {p2}, t, true); }
  void SendEventForced(S p1, S p2, S p3, Target t) { Texts(p1, {p2, p3}, {&t, 1}, true); }
  void SendEventForced(S p1, S p2, S p3, Targets t) { Texts(p1, {p2, p3}, t, true); }
  void SendEventForced(S p1, S p2, S p3, S p4, Target t) { Texts(p1, {p2, p3, p4}, {&t, 1}, true); }
  void SendEventForced(S p1, S p2, S p3, S p4, Targets t) { Texts(p1, {p2, p3, p4}, t, true); }
  void SendEventForced(S p1, S p2, S p3, S p4, S p5, Target t) { Texts(p1, {p2, p3, p4, p5}, {&t, 1}, true); }
  void SendEventForced(S p1, S p2, S p3, S p4, S p5, Targets t) { Texts(p1, {p2, p3, p4, p5}, t, true); }

 protected:
  // Protected and not virtual, so an object cannot be deleted through a pointer to this base.
  ~EventForms() = default;
  void Send(const AnalyticsEvent& event) { static_cast<Sink&>(*this).SendAnalyticsEvent(event); }

 private:
  // The list's backing array lives until the calling form's statement ends, so the span made from
  // it stays valid during Send.
  void Texts(S name, std::initializer_list<std::reference_wrapper<const std::string>> texts,
             std::span<const AnalyticsNetwork> targets, bool forced) {
    Send({name, {EventTexts(texts.begin(), texts.size())}, targets, forced});
  }
  // An empty table still gives a pointer that is not null, which is how a receiver tells a table
  // event from one without parameters.
  void Table(S name, const Map& table, std::span<const AnalyticsNetwork> targets, bool forced) {
    Send({name, {{}, &table}, targets, forced});
  }
};

}  // namespace Kestrune

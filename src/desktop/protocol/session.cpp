/*
 * Turns session states and interruptions into sentences for people, and wire names back into
 * values. The sentences sit in tables indexed by the enum's number, while the wire names come from
 * the `json::Enum` declarations in the header.
 */
#include "desktop/protocol/session.h"

#include <array>

#include "base/json/messages.h"

namespace tav::desktop::protocol {
namespace {

// One entry per `Usable` value, in declared order. The empty first entry only keeps the index
// aligned: `Active` is 0, so `Locked`, 1, finds the second text.
constexpr std::array<std::string_view, 5> kUsableReasons = {
    "",
    "the session is locked",
    "the session is disconnected (no client is connected; nothing renders)",
    "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)",
    "tests are paused on this desktop (its Tavolin tray icon)",
};

// Indexed by `Interrupt`, where `Locked` is 0 and not 1 as in `Usable`.
constexpr std::array<std::string_view, 5> kInterruptDescriptions = {
    "the session was locked",
    "the session was disconnected",
    "the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen) took the input",
    "tests were paused on this desktop",
    "someone used the keyboard or mouse of the runner's session",
};

template <typename E>
Result<E> enum_from_str(std::string_view name) {
  if (auto value = json::enum_from_name<E>(name)) return *value;
  return Error(json::unknown_variant(name, json::Enum<E>::names));
}

}  // namespace

std::optional<std::string_view> usable_reason(Usable usable) {
  if (usable == Usable::Active) return std::nullopt;
  return kUsableReasons[static_cast<std::size_t>(usable)];
}

std::string_view interrupt_description(Interrupt interrupt) {
  return kInterruptDescriptions[static_cast<std::size_t>(interrupt)];
}

Result<Usable> usable_from_name(std::string_view name) { return enum_from_str<Usable>(name); }

Result<Interrupt> interrupt_from_name(std::string_view name) { return enum_from_str<Interrupt>(name); }

}  // namespace tav::desktop::protocol

// The worker's session: its greeting (`Hello`), the desktop's state now (`DesktopNow` with its
// `Screen` and `Usable`), and what interrupted a watched run (`Watched`, `Interruption`,
// `Interrupt`).
//
// The worker writes every member; the runner reads the object form (members in any order, others
// skipped) or the array form, and every member is required except `Watched::interrupted`, which is
// the empty list when absent (null is refused). `Usable` and `Interrupt` read from their wire name
// or from an object whose single member is the name with the value null ("invalid value: map,
// expected map with a single key", "invalid type: …, expected string or map"); names are compared
// exactly ("unknown variant `Active`, expected one of `active`, `locked`, …").
//
// A `close` answer that does not read as `Watched` is a failure to report, never an empty list: the
// interruptions of the run would be lost without a word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "desktop/protocol/elements.h"

namespace tav::desktop::protocol {

// The number of this line protocol; the runner accepts only a worker that greets with it.
inline constexpr std::uint32_t PROTOCOL_VERSION = 5;

// The worker's greeting, the answer to `hello`.
struct Hello {
  std::uint32_t protocol = 0;
  // The release version of the worker's build; informational.
  std::string version;
  // The Windows session of the worker's process.
  std::uint32_t session = 0;
  std::string user;
  // Whether the worker's desktop has the input.
  bool interactive = false;
  // The virtual screen, the box around all monitors.
  Rect screen;

  friend bool operator==(const Hello&, const Hello&) = default;
};

// The primary monitor.
struct Screen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The display scale in percent.
  std::uint32_t scale = 0;

  friend bool operator==(const Screen&, const Screen&) = default;
};

// Whether tests can use the desktop, in the order in which the worker tests for them.
enum class Usable : std::uint8_t { Active, Locked, Disconnected, SecureDesktop, Paused };

// What interrupted a watched run.
enum class Interrupt : std::uint8_t { Locked, Disconnected, SecureDesktop, Paused, HumanInput };

// The session's state at the moment of a `state` request.
struct DesktopNow {
  Usable usable = Usable::Active;
  std::uint32_t session = 0;
  std::string user;
  Screen screen;

  friend bool operator==(const DesktopNow&, const DesktopNow&) = default;
};

struct Interruption {
  Interrupt what = Interrupt::Locked;
  // When the worker first noticed this kind during the watch: milliseconds since the Unix epoch.
  std::int64_t at_ms = 0;

  friend bool operator==(const Interruption&, const Interruption&) = default;
};

// The answer to `close`: the interruptions of the watch it ends, at most one per kind, by `at_ms`.
struct Watched {
  std::vector<Interruption> interrupted;

  friend bool operator==(const Watched&, const Watched&) = default;
};

// The text that says why the desktop cannot be used; none for `active`.
std::optional<std::string_view> usable_reason(Usable usable);

// The text that says what happened.
std::string_view interrupt_description(Interrupt interrupt);

// The value of a wire name, compared exactly; fails with "unknown variant `<name>`, expected one of
// …" listing the wire names in declared order.
Result<Usable> usable_from_name(std::string_view name);
Result<Interrupt> interrupt_from_name(std::string_view name);

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Enum<desktop::protocol::Usable> {
  static constexpr std::string_view name = "Usable";
  static constexpr std::string_view names[] = {"active", "locked", "disconnected", "secure-desktop",
                                               "paused"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<desktop::protocol::Interrupt> {
  static constexpr std::string_view name = "Interrupt";
  static constexpr std::string_view names[] = {"locked", "disconnected", "secure-desktop", "paused",
                                               "human-input"};
  static constexpr bool one_key_table = true;
};

template <>
struct Record<desktop::protocol::Hello> {
  static constexpr std::string_view name = "Hello";
  static constexpr auto members = std::tuple{
      required("protocol", &desktop::protocol::Hello::protocol),
      required("version", &desktop::protocol::Hello::version),
      required("session", &desktop::protocol::Hello::session),
      required("user", &desktop::protocol::Hello::user),
      required("interactive", &desktop::protocol::Hello::interactive),
      required("screen", &desktop::protocol::Hello::screen),
  };
};

template <>
struct Record<desktop::protocol::Screen> {
  static constexpr std::string_view name = "Screen";
  static constexpr auto members = std::tuple{
      required("width", &desktop::protocol::Screen::width),
      required("height", &desktop::protocol::Screen::height),
      required("scale", &desktop::protocol::Screen::scale),
  };
};

template <>
struct Record<desktop::protocol::DesktopNow> {
  static constexpr std::string_view name = "DesktopNow";
  static constexpr auto members = std::tuple{
      required("usable", &desktop::protocol::DesktopNow::usable),
      required("session", &desktop::protocol::DesktopNow::session),
      required("user", &desktop::protocol::DesktopNow::user),
      required("screen", &desktop::protocol::DesktopNow::screen),
  };
};

template <>
struct Record<desktop::protocol::Interruption> {
  static constexpr std::string_view name = "Interruption";
  static constexpr auto members = std::tuple{
      required("what", &desktop::protocol::Interruption::what),
      required("at_ms", &desktop::protocol::Interruption::at_ms),
  };
};

template <>
struct Record<desktop::protocol::Watched> {
  static constexpr std::string_view name = "Watched";
  static constexpr auto members =
      std::tuple{defaulted("interrupted", &desktop::protocol::Watched::interrupted)};
};

}  // namespace tav::json

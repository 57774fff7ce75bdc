// The request line of the desktop worker protocol, both ends.
//
// The runner writes one line per request to the worker's standard input: a compact JSON object
// with `id` (the request number, unsigned 64-bit; the runner never uses 0), `op` (the operation's
// wire name) and the operation's members flat beside them, in the declared order of `Op`'s
// members. Absent optional members are left out, except `jpeg_quality` of `screenshot` and
// `element` of `read_text`, which are written as null; `args` and `spare` are left out when empty.
// Coordinates are written as JSON floats ("400.0"); a NaN or infinite coordinate is refused before
// anything is written, since the worker could not read the line and would answer it under id 0.
//
// The worker reads each line into a buffered JSON value (members unique, the last of a repeated
// name kept, in ascending byte order) and then:
//   1. refuses anything but an object ("invalid type: …, expected struct RawRequest");
//   2. reads `id` (u64; "missing field `id`" when absent);
//   3. turns op "click" / "click_at" into "click_button" / "click_at_button" when a non-null
//      `button` stands beside it;
//   4. takes `op`: a wire name, exactly, or a position 0 to 31 ("unknown variant `x`, expected one
//      of `hello`, …", "invalid value: integer `32`, expected variant index 0 <= i < 32",
//      "invalid type: …, expected variant identifier", "missing field `op`");
//   5. reads the operation's members, skipping every other member: value errors in byte order of
//      the member names first, then the first missing required member in declared order.
// A failure is one text without a position (syntax errors of the line keep their line and column);
// the worker answers such a line under id 0 (`unreadable_request_response`, response.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "desktop/protocol/app_profile.h"
#include "desktop/protocol/query.h"

namespace tav::desktop::protocol {

// The operations, one struct each, in the declared order of `Op`. Element ids are handles the
// worker returned earlier (`Element::id`).
namespace op {

#define TAV_DESKTOP_EQUALITY(Name) friend bool operator==(const Name&, const Name&) = default

struct Hello {
  TAV_DESKTOP_EQUALITY(Hello);
};
struct Apps {
  TAV_DESKTOP_EQUALITY(Apps);
};
struct Open {
  std::string app;
  std::optional<std::string> context;
  TAV_DESKTOP_EQUALITY(Open);
};
struct StartApp {
  std::string app;
  std::optional<std::string> context;
  // A profile of its own, in place of the one registered under `app`.
  std::optional<AppProfile> profile;
  std::vector<std::string> args;
  TAV_DESKTOP_EQUALITY(StartApp);
};
struct SetProfiles {
  // Replaces the registered profiles whole; ordered by the bytes of the app name.
  std::map<std::string, AppProfile> profiles;
  TAV_DESKTOP_EQUALITY(SetProfiles);
};
struct Close {
  TAV_DESKTOP_EQUALITY(Close);
};
struct Find {
  Query query;
  TAV_DESKTOP_EQUALITY(Find);
};
struct Ready {
  std::uint32_t element = 0;
  Need need;
  TAV_DESKTOP_EQUALITY(Ready);
};
struct Windows {
  TAV_DESKTOP_EQUALITY(Windows);
};
struct Click {
  std::uint32_t element = 0;
  std::uint32_t count = 0;
  TAV_DESKTOP_EQUALITY(Click);
};
struct ClickButton {
  std::uint32_t element = 0;
  std::uint32_t count = 0;
  std::optional<std::string> button;
  TAV_DESKTOP_EQUALITY(ClickButton);
};
struct ClickAt {
  double x = 0;
  double y = 0;
  std::uint32_t count = 0;
  TAV_DESKTOP_EQUALITY(ClickAt);
};
struct ClickAtButton {
  double x = 0;
  double y = 0;
  std::uint32_t count = 0;
  std::optional<std::string> button;
  TAV_DESKTOP_EQUALITY(ClickAtButton);
};
struct Drag {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  TAV_DESKTOP_EQUALITY(Drag);
};
struct Fill {
  std::uint32_t element = 0;
  std::string value;
  TAV_DESKTOP_EQUALITY(Fill);
};
struct Clear {
  std::uint32_t element = 0;
  TAV_DESKTOP_EQUALITY(Clear);
};
struct Hover {
  std::uint32_t element = 0;
  TAV_DESKTOP_EQUALITY(Hover);
};
struct Check {
  std::uint32_t element = 0;
  // The wanted state.
  bool checked = false;
  // Whether the worker may click to reach it.
  bool click = false;
  TAV_DESKTOP_EQUALITY(Check);
};
struct Select {
  std::uint32_t element = 0;
  std::vector<std::string> options;
  TAV_DESKTOP_EQUALITY(Select);
};
struct Scroll {
  std::optional<std::uint32_t> element;
  double x = 0;
  double y = 0;
  TAV_DESKTOP_EQUALITY(Scroll);
};
struct Press {
  std::string key;
  TAV_DESKTOP_EQUALITY(Press);
};
struct Type {
  std::string text;
  TAV_DESKTOP_EQUALITY(Type);
};
struct Screenshot {
  // None: a PNG image; else a JPEG image of this quality.
  std::optional<std::uint8_t> jpeg_quality;
  TAV_DESKTOP_EQUALITY(Screenshot);
};
struct Frame {
  // 0: no limit.
  std::uint32_t max_width = 0;
  std::uint8_t jpeg_quality = 0;
  TAV_DESKTOP_EQUALITY(Frame);
};
struct Snapshot {
  TAV_DESKTOP_EQUALITY(Snapshot);
};
struct ReadText {
  // None: the text of the open app's window.
  std::optional<std::uint32_t> element;
  TAV_DESKTOP_EQUALITY(ReadText);
};
struct ReadTable {
  Query query;
  TAV_DESKTOP_EQUALITY(ReadTable);
};
struct SetDismissRules {
  std::vector<DismissRule> rules;
  TAV_DESKTOP_EQUALITY(SetDismissRules);
};
struct DetachToConsole {
  TAV_DESKTOP_EQUALITY(DetachToConsole);
};
struct State {
  TAV_DESKTOP_EQUALITY(State);
};
struct Notice {
  // None removes the notice.
  std::optional<std::string> text;
  TAV_DESKTOP_EQUALITY(Notice);
};
struct Clean {
  // Milliseconds since the Unix epoch: only processes started at or after it count as left by the
  // run; none sets no bound.
  std::optional<std::int64_t> since_ms;
  // Names the cleanup leaves alone.
  std::vector<std::string> spare;
  TAV_DESKTOP_EQUALITY(Clean);
};

#undef TAV_DESKTOP_EQUALITY

}  // namespace op

// A request of the worker protocol. The order of the alternatives is part of the protocol: the
// worker also takes an alternative's position as the value of `op`.
using Op =
    std::variant<op::Hello, op::Apps, op::Open, op::StartApp, op::SetProfiles, op::Close, op::Find, op::Ready,
                 op::Windows, op::Click, op::ClickButton, op::ClickAt, op::ClickAtButton, op::Drag, op::Fill,
                 op::Clear, op::Hover, op::Check, op::Select, op::Scroll, op::Press, op::Type, op::Screenshot,
                 op::Frame, op::Snapshot, op::ReadText, op::ReadTable, op::SetDismissRules,
                 op::DetachToConsole, op::State, op::Notice, op::Clean>;

// One request line: the request number and the operation.
struct RawRequest {
  std::uint64_t id = 0;
  Op op;

  friend bool operator==(const RawRequest&, const RawRequest&) = default;
};

// The wire name of the operation ("hello", "start_app", …).
std::string_view op_name(const Op& op);

// Appends the request's line (without its line feed) to `buffer`. Fails, leaving `buffer` as it
// was, when a coordinate is NaN or infinite.
Result<void> serialize_request(const RawRequest& request, std::string& buffer);

// The worker's reading of one request line (see above).
Result<RawRequest> deserialize_request(std::string_view line);

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Record<desktop::protocol::op::Open> {
  static constexpr std::string_view name = "Open";
  static constexpr auto members = std::tuple{
      required("app", &desktop::protocol::op::Open::app),
      optional("context", &desktop::protocol::op::Open::context).omit_if_none(),
  };
};

template <>
struct Record<desktop::protocol::op::StartApp> {
  static constexpr std::string_view name = "StartApp";
  static constexpr auto members = std::tuple{
      required("app", &desktop::protocol::op::StartApp::app),
      optional("context", &desktop::protocol::op::StartApp::context).omit_if_none(),
      optional("profile", &desktop::protocol::op::StartApp::profile).omit_if_none(),
      defaulted("args", &desktop::protocol::op::StartApp::args).omit_if_empty(),
  };
};

template <>
struct Record<desktop::protocol::op::SetProfiles> {
  static constexpr std::string_view name = "SetProfiles";
  static constexpr auto members =
      std::tuple{required("profiles", &desktop::protocol::op::SetProfiles::profiles)};
};

template <>
struct Record<desktop::protocol::op::Find> {
  static constexpr std::string_view name = "Find";
  static constexpr auto members = std::tuple{required("query", &desktop::protocol::op::Find::query)};
};

template <>
struct Record<desktop::protocol::op::Ready> {
  static constexpr std::string_view name = "Ready";
  static constexpr auto members = std::tuple{
      required("element", &desktop::protocol::op::Ready::element),
      required("need", &desktop::protocol::op::Ready::need),
  };
};

template <>
struct Record<desktop::protocol::op::Click> {
  static constexpr std::string_view name = "Click";
  static constexpr auto members = std::tuple{
      required("element", &desktop::protocol::op::Click::element),
      required("count", &desktop::protocol::op::Click::count),
  };
};

template <>
struct Record<desktop::protocol::op::ClickButton> {
  static constexpr std::string_view name = "ClickButton";
  static constexpr auto members = std::tuple{
      required("element", &desktop::protocol::op::ClickButton::element),
      required("count", &desktop::protocol::op::ClickButton::count),
      optional("button", &desktop::protocol::op::ClickButton::button).omit_if_none(),
  };
};

template <>
struct Record<desktop::protocol::op::ClickAt> {
  static constexpr std::string_view name = "ClickAt";
  static constexpr auto members = std::tuple{
      required("x", &desktop::protocol::op::ClickAt::x),
      required("y", &desktop::protocol::op::ClickAt::y),
      required("count", &desktop::protocol::op::ClickAt::count),
  };
};

template <>
struct Record<desktop::protocol::op::ClickAtButton> {
  static constexpr std::string_view name = "ClickAtButton";
  static constexpr auto members = std::tuple{
      required("x", &desktop::protocol::op::ClickAtButton::x),
      required("y", &desktop::protocol::op::ClickAtButton::y),
      required("count", &desktop::protocol::op::ClickAtButton::count),
      optional("button", &desktop::protocol::op::ClickAtButton::button).omit_if_none(),
  };
};

template <>
struct Record<desktop::protocol::op::Drag> {
  static constexpr std::string_view name = "Drag";
  static constexpr auto members = std::tuple{
      required("from", &desktop::protocol::op::Drag::from),
      required("to", &desktop::protocol::op::Drag::to),
  };
};

template <>
struct Record<desktop::protocol::op::Fill> {
  static constexpr std::string_view name = "Fill";
  static constexpr auto members = std::tuple{
      required("element", &desktop::protocol::op::Fill::element),
      required("value", &desktop::protocol::op::Fill::value),
  };
};

template <>
struct Record<desktop::protocol::op::Clear> {
  static constexpr std::string_view name = "Clear";
  static constexpr auto members = std::tuple{required("element", &desktop::protocol::op::Clear::element)};
};

template <>
struct Record<desktop::protocol::op::Hover> {
  static constexpr std::string_view name = "Hover";
  static constexpr auto members = std::tuple{required("element", &desktop::protocol::op::Hover::element)};
};

template <>
struct Record<desktop::protocol::op::Check> {
  static constexpr std::string_view name = "Check";
  static constexpr auto members = std::tuple{
      required("element", &desktop::protocol::op::Check::element),
      required("checked", &desktop::protocol::op::Check::checked),
      required("click", &desktop::protocol::op::Check::click),
  };
};

template <>
struct Record<desktop::protocol::op::Select> {
  static constexpr std::string_view name = "Select";
  static constexpr auto members = std::tuple{
      required("element", &desktop::protocol::op::Select::element),
      required("options", &desktop::protocol::op::Select::options),
  };
};

template <>
struct Record<desktop::protocol::op::Scroll> {
  static constexpr std::string_view name = "Scroll";
  static constexpr auto members = std::tuple{
      optional("element", &desktop::protocol::op::Scroll::element).omit_if_none(),
      required("x", &desktop::protocol::op::Scroll::x),
      required("y", &desktop::protocol::op::Scroll::y),
  };
};

template <>
struct Record<desktop::protocol::op::Press> {
  static constexpr std::string_view name = "Press";
  static constexpr auto members = std::tuple{required("key", &desktop::protocol::op::Press::key)};
};

template <>
struct Record<desktop::protocol::op::Type> {
  static constexpr std::string_view name = "Type";
  static constexpr auto members = std::tuple{required("text", &desktop::protocol::op::Type::text)};
};

template <>
struct Record<desktop::protocol::op::Screenshot> {
  static constexpr std::string_view name = "Screenshot";
  // Written as null when none.
  static constexpr auto members =
      std::tuple{optional("jpeg_quality", &desktop::protocol::op::Screenshot::jpeg_quality)};
};

template <>
struct Record<desktop::protocol::op::Frame> {
  static constexpr std::string_view name = "Frame";
  static constexpr auto members = std::tuple{
      required("max_width", &desktop::protocol::op::Frame::max_width),
      required("jpeg_quality", &desktop::protocol::op::Frame::jpeg_quality),
  };
};

template <>
struct Record<desktop::protocol::op::ReadText> {
  static constexpr std::string_view name = "ReadText";
  // Written as null when none.
  static constexpr auto members = std::tuple{optional("element", &desktop::protocol::op::ReadText::element)};
};

template <>
struct Record<desktop::protocol::op::ReadTable> {
  static constexpr std::string_view name = "ReadTable";
  static constexpr auto members = std::tuple{required("query", &desktop::protocol::op::ReadTable::query)};
};

template <>
struct Record<desktop::protocol::op::SetDismissRules> {
  static constexpr std::string_view name = "SetDismissRules";
  static constexpr auto members =
      std::tuple{required("rules", &desktop::protocol::op::SetDismissRules::rules)};
};

template <>
struct Record<desktop::protocol::op::Notice> {
  static constexpr std::string_view name = "Notice";
  static constexpr auto members =
      std::tuple{optional("text", &desktop::protocol::op::Notice::text).omit_if_none()};
};

template <>
struct Record<desktop::protocol::op::Clean> {
  static constexpr std::string_view name = "Clean";
  static constexpr auto members = std::tuple{
      optional("since_ms", &desktop::protocol::op::Clean::since_ms).omit_if_none(),
      defaulted("spare", &desktop::protocol::op::Clean::spare).omit_if_empty(),
  };
};

// `op` and the operation's members; the line's reader also takes the operation's position.
template <>
struct Tagged<desktop::protocol::Op> {
  static constexpr std::string_view name = "Op";
  static constexpr std::string_view tag = "op";
  static constexpr std::string_view cases[] = {
      "hello",
      "apps",
      "open",
      "start_app",
      "set_profiles",
      "close",
      "find",
      "ready",
      "windows",
      "click",
      "click_button",
      "click_at",
      "click_at_button",
      "drag",
      "fill",
      "clear",
      "hover",
      "check",
      "select",
      "scroll",
      "press",
      "type",
      "screenshot",
      "frame",
      "snapshot",
      "read_text",
      "read_table",
      "set_dismiss_rules",
      "detach_to_console",
      "state",
      "notice",
      "clean",
  };
  static constexpr bool tag_may_be_index = true;
};

// The whole request line.
template <>
struct Form<desktop::protocol::RawRequest> {
  static bool read(Input& in, desktop::protocol::RawRequest& out);
  static void write(Output& out, const desktop::protocol::RawRequest& request);
};

}  // namespace tav::json

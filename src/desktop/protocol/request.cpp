#include "desktop/protocol/request.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "base/json/messages.h"
#include "base/json/value.h"
#include "base/text/number.h"
#include "desktop/protocol/flat_output_internal.h"

namespace tav::desktop {
namespace {

constexpr std::size_t kOpCount = std::variant_size_v<Op>;

constexpr std::array<std::string_view, kOpCount> kOpNames = {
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

constexpr std::string_view kOpIndexExpectation = "variant index 0 <= i < 32";
static_assert(kOpCount == 32);

// The position that the `op` member names, as a wire name or as a number; fails on `in`.
bool op_index(json::Input& in, const json::Value& tag, std::size_t& index) {
  if (tag.is_string()) {
    const auto& name = tag.get_ref<const std::string&>();
    for (index = 0; index < kOpCount; ++index) {
      if (kOpNames[index] == name) return true;
    }
    return in.fail(json::unknown_variant(name, kOpNames));
  }
  if (tag.is_number_unsigned()) {
    const auto number = tag.get<std::uint64_t>();
    if (number >= kOpCount) return in.fail(json::invalid_value(json::describe(tag), kOpIndexExpectation));
    index = static_cast<std::size_t>(number);
    return true;
  }
  return in.fail(json::invalid_type(json::describe(tag), "variant identifier"));
}

// Reads alternative `I` of `Op` from the whole request object: its members stand beside `id` and
// `op`, and every other member is skipped.
template <std::size_t I>
bool read_op_members(json::Input& in, const json::Value& request, Op& out) {
  using Alternative = std::variant_alternative_t<I, Op>;
  Alternative value{};
  if constexpr (json::DeclaredRecord<Alternative>) {
    if (!json::read_inside(in, request, value)) return false;
  }
  out = std::move(value);
  return true;
}

bool read_op(json::Input& in, const json::Value& request, std::size_t index, Op& out) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool result = false;
    (void)((index == I && (result = read_op_members<I>(in, request, out), true)) || ...);
    return result;
  }
  (std::make_index_sequence<kOpCount>());
}

// A mouse button beside "click" or "click_at" turns the request into its form with a button.
void apply_button_form(json::Value& request) {
  const auto button = request.find("button");
  if (button == request.end() || button->is_null()) return;
  const auto tag = request.find("op");
  if (tag == request.end() || !tag->is_string()) return;
  if (*tag == "click") *tag = "click_button";
  if (*tag == "click_at") *tag = "click_at_button";
}

Result<void> check_coordinate(const Op& op, std::string_view member, double value) {
  if (std::isfinite(value)) return ok();
  return make_error("cannot send {}: {} is {}, not a finite number", op_name(op), member,
                    text::float_display(value));
}

// Coordinates must be finite: JSON has no text for the others.
Result<void> check_coordinates(const Op& op) {
  const auto check_point = [&](double x, double y) -> Result<void> {
    TAV_TRY(check_coordinate(op, "x", x));
    return check_coordinate(op, "y", y);
  };
  if (const auto* click = std::get_if<op::ClickAt>(&op)) return check_point(click->x, click->y);
  if (const auto* click = std::get_if<op::ClickAtButton>(&op)) return check_point(click->x, click->y);
  if (const auto* scroll = std::get_if<op::Scroll>(&op)) return check_point(scroll->x, scroll->y);
  return ok();
}

}  // namespace

std::string_view op_name(const Op& op) { return kOpNames[op.index()]; }

Result<void> serialize_request(const RawRequest& request, std::string& buffer) {
  TAV_TRY(check_coordinates(request.op));
  buffer += json::write_compact(request);
  return ok();
}

Result<RawRequest> deserialize_request(std::string_view line) {
  TAV_TRY(json::Value value, json::parse(line));
  auto request = json::read_value<RawRequest>(value);
  // The text alone: a request's errors name no place in the line.
  if (!request) return Error(std::move(request.error().message));
  return std::move(request).value();
}

}  // namespace tav::desktop

namespace tav::json {

bool Form<desktop::RawRequest>::read(Input& in, desktop::RawRequest& out) {
  Value request;
  if (!in.take_any(request)) return false;
  if (!request.is_object()) return in.fail(invalid_type(describe(request), "struct RawRequest"));
  const auto id = request.find("id");
  if (id == request.end()) return in.fail(missing_field("id"));
  if (!read_inside(in, *id, out.id)) return false;
  desktop::apply_button_form(request);
  const auto tag = request.find("op");
  std::size_t index = 0;
  if (tag == request.end()) return in.fail(missing_field("op"));
  if (!desktop::op_index(in, *tag, index)) return false;
  return desktop::read_op(in, request, index, out.op);
}

void Form<desktop::RawRequest>::write(Output& out, const desktop::RawRequest& request) {
  out.begin_object();
  out.write_key("id");
  out.write_unsigned(request.id);
  out.write_key("op");
  out.write_string(desktop::op_name(request.op));
  std::visit(
      [&](const auto& op) {
        if constexpr (DeclaredRecord<std::remove_cvref_t<decltype(op)>>) {
          desktop::internal::write_flat_members(out, op);
        }
      },
      request.op);
  out.end_object();
}

}  // namespace tav::json

#include "desktop/protocol/request.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "base/json/messages.h"
#include "base/json/value.h"
#include "base/text/number.h"

namespace tav::desktop::protocol {
namespace {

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

std::string_view op_name(const Op& op) { return json::case_name(op); }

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

}  // namespace tav::desktop::protocol

namespace tav::json {

bool Form<desktop::protocol::RawRequest>::read(Input& in, desktop::protocol::RawRequest& out) {
  Value request;
  if (!in.take_any(request)) return false;
  if (!request.is_object()) return in.fail(invalid_type(describe(request), "struct RawRequest"));
  const auto id = request.find("id");
  if (id == request.end()) return in.fail(missing_field("id"));
  if (!read_inside(in, *id, out.id)) return false;
  desktop::protocol::apply_button_form(request);
  // The operation's members stand beside `id` and `op`; every other member is skipped.
  return read_inside(in, request, out.op);
}

void Form<desktop::protocol::RawRequest>::write(Output& out, const desktop::protocol::RawRequest& request) {
  out.begin_object();
  out.write_key("id");
  out.write_unsigned(request.id);
  write_members(out, request.op);
  out.end_object();
}

}  // namespace tav::json

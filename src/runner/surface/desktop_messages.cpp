/*
 * Turns what the worker reports about an element into step errors, sentences and JSON. Refusals
 * and readiness states arrive as variants, so each has a visitor with one overload per
 * alternative, and `std::visit` picks the wording. The public functions first make the selector's
 * text form, then pass it to the visitor that names the element with it. Nothing is kept between
 * calls.
 */
#include "runner/surface/desktop_messages.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "base/text/quote.h"

namespace tav::runner::surface {

namespace {

// The worker's refusal of one input request, worded for the selector's author.
struct RefusalText {
  // Borrowed from the local string in `refusal_message`, so the visitor may live no longer than
  // that call.
  const std::string& target;
  std::string_view op;

  api::StepError operator()(const desktop::protocol::refusal::Kind& kind) const {
    // Only "check" gets the toggle wording; every other `op` falls through to the combobox or list
    // text. An operation that expects another sort of control needs its own branch here.
    if (op == "check") {
      return api::StepError::error(fmt::format("{} matched a {} ({}), not a checkbox, radio button or switch",
                                               target, kind.role, kind.class_name));
    }
    return api::StepError::error(
        fmt::format("{} matched a {} ({}), not a combobox or list; click a custom control's parts instead",
                    target, kind.role, kind.class_name));
  }
  api::StepError operator()(const desktop::protocol::refusal::Radio&) const {
    return api::StepError::error(target + " is a radio button: it is unchecked by checking another one");
  }
  api::StepError operator()(const desktop::protocol::refusal::Single& single) const {
    if (single.combobox) return api::StepError::error(target + " is a combobox: select one option");
    return api::StepError::error(target + " is not a multiple selection list: select one option");
  }
  // An element without options ends the text in "(options: none)", so the brackets never stand
  // empty.
  api::StepError operator()(const desktop::protocol::refusal::Missing& missing) const {
    return api::StepError::fail(fmt::format("{} has no option {} (options: {})", target,
                                            text::quoted(missing.option), option_list_text(missing.options)));
  }
  api::StepError operator()(const desktop::protocol::refusal::OptionDisabled& disabled) const {
    return api::StepError::fail(
        fmt::format("option {} of {} is disabled", text::quoted(disabled.option), target));
  }
  api::StepError operator()(const desktop::protocol::refusal::Covered& covered) const {
    return api::StepError::fail(
        fmt::format("option {} of {} is covered by {}", text::quoted(covered.option), target, covered.by));
  }
};

struct ReadinessText {
  const std::string& target;

  // The visitor must cover this alternative to compile, though `desktop_wait_ready` does not bring
  // it here: `look_once` turns Ready into an element and leaves `last` empty.
  std::string operator()(const desktop::protocol::readiness::Ready&) const {
    return target + " was not ready";
  }
  std::string operator()(const desktop::protocol::readiness::Offscreen&) const {
    return target + " is off screen";
  }
  std::string operator()(const desktop::protocol::readiness::Disabled&) const {
    return target + " is disabled";
  }
  std::string operator()(const desktop::protocol::readiness::ReadOnly&) const {
    return target + " is read-only";
  }
  std::string operator()(const desktop::protocol::readiness::Moving&) const {
    return target + " is still moving";
  }
  std::string operator()(const desktop::protocol::readiness::Covered& covered) const {
    return target + " is covered by " + covered.by;
  }
};

}  // namespace

api::StepError refusal_message(const api::ScriptSelector& selector, std::string_view op,
                               const desktop::protocol::Refusal& refusal) {
  // Needs a name of its own, because the visitor holds only a reference to it during the visit.
  const std::string target = api::selector_text(selector);
  return std::visit(RefusalText{target, op}, refusal);
}

std::string option_list_text(std::span<const std::string> options) {
  // Left unquoted, which tells it apart from a single option whose name is none.
  if (options.empty()) return "none";
  std::string list;
  for (const std::string& option : options) {
    if (!list.empty()) list += ", ";
    list += text::quoted(option);
  }
  return list;
}

std::string readiness_message(const api::ScriptSelector& selector,
                              const std::optional<desktop::protocol::Readiness>& last) {
  const std::string target = api::selector_text(selector);
  // Must come before the dereference below. `desktop_wait_ready` passes the state of its latest
  // look only, so an element that was disabled and then vanished is reported here as not matched.
  if (!last) return "no element matches " + target;
  return std::visit(ReadinessText{target}, *last);
}

json::Value desktop_element_info(const desktop::protocol::Element& element,
                                 const api::ScriptSelector& selector) {
  json::Value info = json::Value::object();
  info["automationId"] = element.automation_id;
  info["enabled"] = element.enabled;
  info["name"] = element.name;
  info["role"] = element.role;
  info["selector"] = api::script_selector_to_json(selector);
  info["tag"] = element.class_name;
  // Text falls back to the name while value stays null, so a script can tell the two apart: a
  // button named OK without a value gives text "OK" and value null, whereas an empty edit field
  // gives "" for both.
  info["text"] = element.value.value_or(element.name);
  info["value"] = element.value ? json::Value(*element.value) : json::Value();
  info["visible"] = element.visible;
  info["window"] = element.window;
  return info;
}

api::StepError explain_container_match(api::StepError error, const desktop::protocol::Element& element,
                                       const api::ScriptSelector& selector) {
  if (error.kind() != api::StepError::Kind::Error) return error;
  // The doubled braces are fmt's escape for one literal brace; a single one would be read as a
  // replacement field. The raw string spares escaping the quotes around edit.
  return api::StepError::error(
      fmt::format(R"({}: {} matched a {} ({}); select the field itself, e.g. {{ role: "edit", name: … }})",
                  error.message(), api::selector_text(selector), element.role, element.class_name));
}

}  // namespace tav::runner::surface

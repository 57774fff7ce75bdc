// The texts with which a desktop step explains an element the worker would not act on (its refusal
// of an input, an element that never became ready, a selector that matched a container rather than
// a field), and the description of a found element that the element-info call answers. Pure
// functions; <target> in the texts below is the selector's text form (`selector_text`).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/readiness.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"

namespace tav::runner::surface {

// The step error for the worker's refusal of the input request named `op` ("check", "select", …):
// an `Error` for a control of the wrong kind ("<target> matched a <role> (<class>), not a checkbox,
// radio button or switch" for "check"; "…, not a combobox or list; click a custom control's parts
// instead" otherwise), a radio button to clear, or a single-selection control given several
// options; a `Fail` for an option that is missing ("<target> has no option <quoted> (options:
// <option_list_text>)"), disabled or covered.
api::StepError refusal_message(const api::ScriptSelector& selector, std::string_view op,
                               const desktop::protocol::Refusal& refusal);

// The options each quoted, joined by ", "; "none" for no option.
std::string option_list_text(std::span<const std::string> options);

// Why a readiness wait ended without a ready element: "no element matches <target>" when no look
// found one (`last` none), else the last state seen ("<target> is disabled", "<target> is covered
// by <by>", …). The caller chooses the error's kind.
std::string readiness_message(const api::ScriptSelector& selector,
                              const std::optional<desktop::protocol::Readiness>& last);

// The element as the element-info call answers it, keys in byte order: automationId, enabled,
// name, role, selector (the selector's JSON form), tag (the class name), text (the value, else the
// name), value (or null), visible, window.
json::Value desktop_element_info(const desktop::protocol::Element& element,
                                 const api::ScriptSelector& selector);

// An `Error` of an action on `element` gains the hint that the selector matched a container:
// "<message>: <target> matched a <role> (<class name>); select the field itself, e.g. { role:
// "edit", name: … }". Other errors pass unchanged.
api::StepError explain_container_match(api::StepError error, const desktop::protocol::Element& element,
                                       const api::ScriptSelector& selector);

}  // namespace tav::runner::surface

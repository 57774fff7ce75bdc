#include "runner/surface/desktop_messages.h"

namespace tav::runner {

StepError refusal_message(const ScriptSelector& selector, std::string_view op, const desktop::Refusal& refusal) {
  (void)selector;
  (void)op;
  (void)refusal;
  return StepError::error("desktop: not available yet");
}

std::string option_list_text(std::span<const std::string> options) {
  (void)options;
  return "none";
}

std::string readiness_message(const ScriptSelector& selector, const std::optional<desktop::Readiness>& last) {
  (void)last;
  return "no element matches " + selector_text(selector);
}

json::Value desktop_element_info(const desktop::Element& element, const ScriptSelector& selector) {
  (void)element;
  (void)selector;
  return json::Value();
}

StepError explain_container_match(StepError error, const desktop::Element& element, const ScriptSelector& selector) {
  (void)element;
  (void)selector;
  return error;
}

}  // namespace tav::runner

/*
 * Builds compound search conditions, turns COM errors into worker failures and reads property
 * values as one expected type. The typed reads meet in two templates: `current_as` fetches the
 * property and hands its value to `held`, which checks the alternative inside. Nothing is
 * converted on the way, so an int32 property read through `current_double` gives none.
 */
#include "desktop/element/automation.h"

#include <utility>

namespace tav::desktop::uia {

Condition Condition::both(Condition first, Condition second) {
  // Property 0 and the empty value are only fillers, as an And keeps its operands in `parts`,
  // `first` at index 0.
  Condition condition{Kind::And, 0, {}, {}};
  condition.parts.push_back(std::move(first));
  condition.parts.push_back(std::move(second));
  return condition;
}

Condition Condition::either(Condition first, Condition second) {
  Condition condition{Kind::Or, 0, {}, {}};
  condition.parts.push_back(std::move(first));
  condition.parts.push_back(std::move(second));
  return condition;
}

protocol::Failure com_failure(const ComError& error) {
  return protocol::Failure{protocol::FailureKind::Error, error.text};
}

protocol::Failure element_gone_error(const ComError& error) {
  // Only this code gives kind Fail; `kNoPattern`, for one, stays kind Error with its own text.
  if (error.code == kElementNotAvailable)
    return protocol::Failure{protocol::FailureKind::Fail, "the element is no longer there"};
  return com_failure(error);
}

namespace {

template <typename T>
std::optional<T> held(const PropertyValue& value) {
  // `get_if` gives null on a mismatch instead of throwing, so an empty value also ends as none.
  if (const T* found = std::get_if<T>(&value)) return *found;
  return std::nullopt;
}

template <typename T>
std::optional<T> current_as(const UiElement& element, int property) {
  auto value = element.current(property);
  // The error code is dropped here; call `element.current` directly where the reason for a failure
  // matters.
  if (!value) return std::nullopt;
  return held<T>(value.value());
}

}  // namespace

std::optional<bool> as_bool(const PropertyValue& value) { return held<bool>(value); }
std::optional<std::int32_t> as_int(const PropertyValue& value) { return held<std::int32_t>(value); }
std::optional<double> as_double(const PropertyValue& value) { return held<double>(value); }
std::optional<std::string> as_text(const PropertyValue& value) { return held<std::string>(value); }
std::optional<Rect> as_rect(const PropertyValue& value) { return held<Rect>(value); }
std::optional<std::uint64_t> as_handle(const PropertyValue& value) { return held<std::uint64_t>(value); }

std::optional<bool> current_bool(const UiElement& element, int property) {
  return current_as<bool>(element, property);
}
std::optional<std::int32_t> current_int(const UiElement& element, int property) {
  return current_as<std::int32_t>(element, property);
}
std::optional<double> current_double(const UiElement& element, int property) {
  return current_as<double>(element, property);
}
std::optional<std::string> current_text(const UiElement& element, int property) {
  return current_as<std::string>(element, property);
}

}  // namespace tav::desktop::uia

#include "runner/calls/call_args.h"

#include <string>
#include <utility>

#include "base/text/quote.h"
#include "fmt/format.h"

namespace tav::runner::calls {

json::Value json_arg(const json::Value& args, std::size_t index) {
  if (args.is_array() && index < args.size()) return args[index];
  return nullptr;
}

Result<SelectorList> parse_selector_list(const json::Value& value) {
  if (!value.is_array()) {
    TAV_TRY(auto selector, api::parse_script_selector(value));
    return SelectorList{std::move(selector)};
  }
  if (value.empty()) return Error("selector array must not be empty");
  if (value.size() > kMaxSelectorList) {
    return make_error("selector array has at most {} selectors (got {})", kMaxSelectorList, value.size());
  }
  SelectorList list;
  list.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    const json::Value& entry = value[index];
    if (entry.is_array()) {
      return make_error("selector array entry #{} must be a selector, not a nested array", index + 1);
    }
    auto selector = api::parse_script_selector(entry);
    if (!selector) return make_error("selector #{}: {}", index + 1, selector.error().text());
    list.push_back(std::move(selector).value());
  }
  return list;
}

api::StepResult<SelectorList> selector_arg(const json::Value& args, std::size_t index) {
  auto list = parse_selector_list(json_arg(args, index));
  if (!list) return api::StepError::error(list.error().text());
  return std::move(list).value();
}

api::StepResult<std::optional<json::Value>> options_arg(const json::Value& args, std::size_t index,
                                                        std::span<const std::string_view> known) {
  json::Value options = json_arg(args, index);
  if (options.is_null()) return std::optional<json::Value>();
  if (!options.is_object()) {
    const std::string_view example = known.empty() ? std::string_view("…") : known.front();
    return api::StepError::error(fmt::format("options must be an object such as {{ {}: … }}, not {}", example,
                                             json::write_compact(options)));
  }
  for (const auto& [name, value] : options.items()) {
    bool listed = false;
    for (const std::string_view candidate : known) listed = listed || candidate == name;
    if (!listed) {
      return api::StepError::error(
          fmt::format("unknown option {} (known: {})", text::quoted(name), fmt::join(known, ", ")));
    }
  }
  return std::optional<json::Value>(std::move(options));
}

std::string selector_list_text(std::span<const api::ScriptSelector> selectors) {
  if (selectors.size() == 1) return api::selector_text(selectors.front());
  std::string text = "[";
  for (std::size_t index = 0; index < selectors.size(); ++index) {
    if (index > 0) text += ", ";
    text += api::selector_text(selectors[index]);
  }
  return text + "]";
}

namespace {

api::StepResult<std::string> want_text(const json::Value& value, std::string_view message) {
  if (!value.is_string()) return api::StepError::error(std::string(message));
  return value.get<std::string>();
}

}  // namespace

api::StepResult<std::string> want_url_text(const json::Value& value) {
  return want_text(value, "url must be a string");
}

api::StepResult<std::string> want_window_text(const json::Value& value) {
  return want_text(value, "window must be a string");
}

api::StepResult<std::string> want_navigate_url(const json::Value& value) {
  return want_text(value, "navigate needs a URL");
}

}  // namespace tav::runner::calls

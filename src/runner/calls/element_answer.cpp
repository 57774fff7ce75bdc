#include "runner/calls/element_answer.h"

#include <optional>
#include <string>
#include <utility>

namespace tav::runner::calls {

boost::asio::awaitable<api::StepResult<json::Value>> element_answer(const RunState& state,
                                                                    const surface::Located& located,
                                                                    const api::ScriptSelector& selector) {
  TAV_CO_TRY(auto info, co_await state.surface->element_info(located, selector));
  const api::SecretMask mask = state.secret_mask().reading();
  json::Value& answer = info.description;
  // The text is masked by itself, as its end may be cut, and is then left out of the masking of
  // the rest: a text masked twice could have a placeholder masked again. So is a page element's
  // accessible name, which the browser cuts.
  std::optional<std::string> text;
  if (const auto found = answer.find("text"); found != answer.end() && found->is_string()) {
    text = mask.mask(found->get_ref<const std::string&>(), info.text_end);
    answer.erase(found);
  }
  std::optional<std::string> name;
  if (const auto found = answer.find("name");
      std::holds_alternative<page::ElementHandle>(located) && found != answer.end() && found->is_string()) {
    const std::string& received = found->get_ref<const std::string&>();
    name = mask.mask(received, api::end_at_limit(received, api::kAccessibilityTextChars));
    answer.erase(found);
  }
  mask.mask_value(answer);
  if (text) answer["text"] = std::move(*text);
  if (name) answer["name"] = std::move(*name);
  co_return std::move(answer);
}

}  // namespace tav::runner::calls

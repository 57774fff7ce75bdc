/*
 * Turns the script's JSON values into the plain strings that typing and selecting use, and answers
 * for secret names. Secrets are looked up by name in the run's input, and refusals carry the name,
 * never the secret's value.
 */
#include "runner/calls/text_args.h"

#include "base/text/quote.h"

namespace tav::runner::calls {

std::optional<std::string> check_secret_name(const run::RunInput& input, std::string_view name) {
  constexpr std::string_view kNoSecretsHere =
      "trial runs and exploration get no secrets unless allowInUnreviewed = true; run the test locally with "
      "--secrets, or with a monitor";
  const std::string key(name);
  // Looked up before the secrets, so a name found in both is answered as withheld.
  if (const auto withheld = input.withheld_secrets.find(key); withheld != input.withheld_secrets.end()) {
    return text::quoted(key) +
           " has no value here: " + withheld->second.value_or(std::string(kNoSecretsHere));
  }
  if (input.secrets.contains(key)) return std::nullopt;
  return text::quoted(key) + " is not one of the test's secrets";
}

api::StepResult<std::string> parse_text_or_secret(const RunState& state, const json::Value& value) {
  if (value.is_null()) return std::string();
  // Taken before the JSON fallback, which would put quotes around the text.
  if (value.is_string()) return value.get<std::string>();
  // The number 12 becomes "12" and true becomes "true"; only objects go on to the secret lookup.
  if (!value.is_object()) return json::write_compact(value);
  const auto name = value.find("secret");
  if (name == value.end() || !name->is_string())
    return api::StepError::error("a text or app.secret(name) is expected");
  const auto& key = name->get_ref<const std::string&>();
  // A fill names only what the test can type: a withheld secret is as unknown here as a misspelt one.
  const auto secret = state.input.secrets.find(key);
  if (secret == state.input.secrets.end())
    return api::StepError::error(text::quoted(key) + " is not one of the test's secrets");
  return secret->second;
}

// Numbers and strings may be mixed: ["a", 2] gives "a" and "2". An empty array gives an empty
// list, while null, booleans, objects and nested arrays are refused.
api::StepResult<std::vector<std::string>> parse_select_options(const json::Value& value) {
  const auto refuse = [](const json::Value& what) {
    return api::StepError::error("select takes an option or a list of options, not " +
                                 json::write_compact(what));
  };
  if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
  if (value.is_number()) return std::vector<std::string>{json::write_compact(value)};
  if (!value.is_array()) return refuse(value);
  std::vector<std::string> options;
  for (const json::Value& element : value) {
    if (element.is_string()) {
      options.push_back(element.get<std::string>());
    } else if (element.is_number()) {
      options.push_back(json::write_compact(element));
    } else {
      // One bad element refuses the whole list, and the message shows just that element.
      return refuse(element);
    }
  }
  return options;
}

}  // namespace tav::runner::calls

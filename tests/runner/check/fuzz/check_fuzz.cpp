// libFuzzer entry point for the script lexer, its token queries and the script check.
//
// The whole input is the script; its first byte also picks the test's kind and whether facts are
// known, so every rule set is reached. Properties: nothing crashes or hangs (the engine compiles
// under its memory and stack limits, the rules are linear), every finding has a message and a
// known code, tokens come in line order, and every query answer stays inside the token list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/check/checker.h"
#include "runner/check/script_lexer.h"

namespace {

using namespace tav::runner;
using namespace tav::runner::check;

void require(bool property) {
  if (!property) std::abort();
}

void check_queries(const std::vector<check::ScriptToken>& tokens) {
  // A bracket's queries read the tokens up to its close, so asking them of every bracket of a deeply
  // nested input is quadratic: the 6,000 brackets of the deep-nesting seed took over 40 s here, all
  // of it in this loop and none in the check. They are asked while the tokens they have read stay
  // within a few times the input's.
  const std::size_t budget = 8 * tokens.size() + 1024;
  std::size_t read = 0;
  std::uint32_t line = 1;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    require(tokens[k].line >= line);
    line = tokens[k].line;
    if (!check::is_open_bracket(tokens[k]) || read > budget) continue;
    std::size_t previous_end = k;
    for (const check::TokenRange& arg : call_args(tokens, k)) {
      require(arg.start > previous_end && arg.start < arg.end && arg.end < tokens.size());
      previous_end = arg.end;
    }
    const auto close = check::matching_close(tokens, k);
    if (close) require(*close > k && *close < tokens.size());
    read += (close ? *close : tokens.size()) - k;
    if (tokens[k].is_punct("{")) {
      // Exercised for crashes and reads past the end; the answers are checked by the tests.
      const std::vector<std::string_view> keys = check::object_keys(tokens, k);
      for (const std::string_view key : keys) (void)object_string_value(tokens, k, key);
    }
  }
}

int check_fuzz_input(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::uint8_t selector = size > 0 ? data[0] : 0;

  if (auto tokens = check::lex_script(input)) check_queries(tokens.value());
  (void)script_step_names(input);

  const check::ScriptFacts facts{
      .param_names = {"user"}, .file_names = {"logo.png"}, .desktop = (selector & 1) != 0};
  std::optional<api::EngineKind> kind;
  if (selector % 3 == 1) kind = api::EngineKind::Browser;
  if (selector % 3 == 2) kind = api::EngineKind::Desktop;
  for (const check::ScriptDiagnostic& diagnostic :
       check::check_script_text(input, (selector & 4) != 0 ? &facts : nullptr, kind)) {
    require(!diagnostic.message.empty());
    require(diagnostic.code == check::kScriptFindingCode || diagnostic.code == check::kShellKeyFindingCode);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return check_fuzz_input(data, size);
}

/*
 * Reads a script into tokens through the module tokenizer and answers questions about that list by
 * token index. The bracket queries start at the index of an opening bracket and walk forward
 * counting depth; the two object queries share one top-level walk and the same test for a key's
 * place. Ranges, keys and values come back as indexes or views into the caller's tokens, which
 * must stay alive and unchanged while they are used.
 */
#include "runner/check/script_lexer.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/text/utf8.h"

namespace tav::runner::check {
namespace {

namespace js = spec::js_module;

// The token at `k` sits where an object literal's key stands: right after "{" or ",".
bool in_key_position(std::span<const ScriptToken> tokens, std::size_t k) {
  return k > 0 && (tokens[k - 1].is_punct("{") || tokens[k - 1].is_punct(","));
}

bool is_name_or_string(const ScriptToken& token) {
  return token.kind == ScriptTokenKind::Ident || token.kind == ScriptTokenKind::Str;
}

constexpr std::string_view kLexedDeclarationKeywords[] = {"const", "let", "var"};

}  // namespace

Result<std::vector<ScriptToken>, LexError> lex_script(std::string_view script) {
  std::string valid;
  // The repaired copy lives outside this block because `script` is pointed at it and is still read
  // by the tokenizer below.
  if (!text::is_valid_utf8(script)) {
    valid = text::to_valid_utf8(script);
    script = valid;
  }
  auto tokens = js::tokenize_script(script, std::nullopt, js::TokenizeMode::ScriptCheck);
  if (tokens) return std::move(tokens).value();
  // The lenient mode reports only syntax errors.
  const auto* syntax = std::get_if<js::ModuleError::Syntax>(&tokens.error().value);
  if (syntax == nullptr) return LexError{0, js::fmt_module_error(tokens.error())};
  return LexError{syntax->line, syntax->message};
}

std::vector<std::string> script_step_names(std::string_view script) {
  auto tokens = lex_script(script);
  if (!tokens) return {};
  const std::vector<ScriptToken>& list = tokens.value();
  std::vector<std::string> names;
  // The pattern spans six tokens, `app . step ( "name" )`. Adding to k, not subtracting from the
  // size, keeps the bound right for lists shorter than that.
  for (std::size_t k = 0; k + 5 < list.size(); ++k) {
    // The literal must be the whole name: one that more follows ("a" + b) is only its head.
    if (list[k].is_ident("app") && list[k + 1].is_punct(".") && list[k + 2].is_ident("step") &&
        list[k + 3].is_punct("(") && list[k + 4].kind == ScriptTokenKind::Str &&
        (list[k + 5].is_punct(")") || list[k + 5].is_punct(","))) {
      names.push_back(list[k + 4].text);
    }
  }
  return names;
}

std::vector<TokenRange> call_args(std::span<const ScriptToken> tokens, std::size_t open) {
  std::vector<TokenRange> args;
  std::size_t depth = 0;
  std::size_t start = open + 1;
  // In `f(a, b)` with the bracket at index 1, the comma at 3 yields {2, 3} and the closing bracket
  // at 5 yields {4, 5}. A range with no tokens is dropped, but `start` still moves past the comma.
  const auto end_argument = [&](std::size_t end) {
    if (end > start) args.push_back(TokenRange{start, end});
    start = end + 1;
  };
  for (std::size_t k = open; k < tokens.size(); ++k) {
    const ScriptToken& token = tokens[k];
    if (is_open_bracket(token)) {
      ++depth;
    } else if (token.is_punct(",") && depth == 1) {
      end_argument(k);
    } else if (is_close_bracket(token)) {
      // Depth 1 here means the group's own closing bracket; testing for `<=` also keeps the
      // unsigned depth from wrapping when `open` is not at an opening bracket.
      if (depth <= 1) {
        end_argument(k);
        return args;
      }
      --depth;
    }
  }
  return args;
}

std::optional<std::size_t> matching_close(std::span<const ScriptToken> tokens, std::size_t open) {
  // Starts at 1 because the walk begins after the opening bracket, which is already counted.
  std::size_t depth = 1;
  for (std::size_t k = open + 1; k < tokens.size(); ++k) {
    if (is_open_bracket(tokens[k])) {
      ++depth;
    } else if (is_close_bracket(tokens[k])) {
      if (depth == 1) return k;
      --depth;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> object_keys(std::span<const ScriptToken> tokens, std::size_t open) {
  std::vector<std::string_view> keys;
  for_each_top_level(tokens, open, [&](std::size_t k) {
    // In `{role: "button", name}` this takes role and name; "button" follows a colon, so it is a
    // value. A method such as `run() {}` is left out because "(" follows its name.
    if (is_name_or_string(tokens[k]) && in_key_position(tokens, k) &&
        (punct_at(tokens, k + 1, ",") || punct_at(tokens, k + 1, ":") || punct_at(tokens, k + 1, "}"))) {
      keys.push_back(tokens[k].text);
    }
    return true;
  });
  return keys;
}

std::optional<std::string_view> object_string_value(std::span<const ScriptToken> tokens, std::size_t open,
                                                    std::string_view key) {
  std::optional<std::string_view> value;
  for_each_top_level(tokens, open, [&](std::size_t k) {
    // The token after the string must end the entry, so `{text: "a" + b}` gives no value. An entry
    // that fails the test does not stop the walk: `{a: x, a: "y"}` gives "y".
    const bool is_string_entry = is_name_or_string(tokens[k]) && tokens[k].text == key &&
                                 in_key_position(tokens, k) && punct_at(tokens, k + 1, ":") &&
                                 k + 2 < tokens.size() && tokens[k + 2].kind == ScriptTokenKind::Str &&
                                 (punct_at(tokens, k + 3, ",") || punct_at(tokens, k + 3, "}"));
    if (is_string_entry) value = tokens[k + 2].text;
    return !is_string_entry;
  });
  return value;
}

bool is_bracket_group(std::span<const ScriptToken> tokens, TokenRange range, std::string_view opener) {
  if (range.end <= range.start || range.end > tokens.size() || !tokens[range.start].is_punct(opener))
    return false;
  // The first group must close on the range's last token: `[a][0]` fails, since its first group
  // closes at offset 2 and not 5. An unclosed group gives no index, which never equals the end.
  return matching_close(tokens, range.start) == range.end - 1;
}

bool declared_before(std::span<const ScriptToken> tokens, std::size_t index) {
  if (index >= tokens.size()) return false;
  // The prefix includes the token at `index`, so the name inside its own declaration counts as
  // declared. Each call builds a new table from that prefix; for many queries on one list, keep
  // one DeclaredNames.
  return DeclaredNames(tokens.first(index + 1), kLexedDeclarationKeywords)
      .declared_before(tokens[index].text, index);
}

DeclaredNames::DeclaredNames(std::span<const ScriptToken> tokens,
                             std::span<const std::string_view> keywords) {
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
    const ScriptToken& keyword = tokens[k];
    const ScriptToken& name = tokens[k + 1];
    if (keyword.kind != ScriptTokenKind::Ident || name.kind != ScriptTokenKind::Ident) continue;
    if (std::find(keywords.begin(), keywords.end(), keyword.text) == keywords.end()) continue;
    // try_emplace keeps the first entry, which is the smallest index because k only grows; one
    // comparison in declared_before is therefore enough, however often a name is declared again.
    first_.try_emplace(name.text, k + 1);
  }
}

bool DeclaredNames::declared_before(std::string_view name, std::size_t index) const {
  const auto found = first_.find(name);
  return found != first_.end() && found->second <= index;
}

}  // namespace tav::runner::check

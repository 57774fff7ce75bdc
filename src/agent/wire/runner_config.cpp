/*
 * Reads and writes the server's configuration as JSON and compiles product patterns, which stay
 * plain text until then, into globs.
 */
#include "agent/wire/runner_config.h"

#include <fmt/format.h>

#include "base/text/quote.h"

namespace tav::agent::wire {

Result<std::vector<core::Glob>> compile_product_patterns(std::string_view name,
                                                         const std::vector<std::string>& patterns) {
  std::vector<core::Glob> globs;
  globs.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    // Works on a copy, so the error can quote the pattern as configured.
    std::string lowered = pattern;
    for (char& c : lowered) {
      // Only A to Z change: "Code*" becomes "code*", while the bytes of non-ASCII letters stay as
      // they are.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto glob = core::compile_glob(lowered);
    if (!glob) {
      // Quoted: a name or pattern may itself hold ": ", and the message must still say which is which.
      return make_error("product {}: pattern {}: {}", text::quoted(name), text::quoted(pattern),
                        glob.error().text());
    }
    globs.push_back(std::move(glob).value());
  }
  return globs;
}

Result<TavolinAgentConfig> read_agent_config(std::string_view body) {
  return json::read_text<TavolinAgentConfig>(body);
}

std::string write_agent_config(const TavolinAgentConfig& config) { return json::write_pretty(config); }

}  // namespace tav::agent::wire

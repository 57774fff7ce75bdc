// Texts crossing from the JavaScript engine. Its strings are UTF-16 and may hold lone surrogates,
// which have no UTF-8 form; they become U+FFFD here, so that no call fails for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <quickjs.h>

namespace tav::runner::engine::internal {

// The UTF-8 text of `value` converted with the engine's string conversion (which may run the
// script's toString); each lone surrogate becomes U+FFFD. None when the conversion threw; the
// exception is then cleared.
std::optional<std::string> js_to_text(JSContext* context, JSValueConst value);

// The first `max_bytes` bytes at most of `js_to_text` (cut at a character boundary), and how many
// bytes of it were left out: the agent never holds more of a long text than it keeps.
struct JsTextHead {
  std::string text;
  std::uint64_t left_out = 0;
};
std::optional<JsTextHead> js_text_head(JSContext* context, JSValueConst value, std::size_t max_bytes);

// JSON text with every \u escape of a lone surrogate replaced by \ufffd, so that a strict reader
// takes it. Text outside strings and other escapes are copied unchanged.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

}  // namespace tav::runner::engine::internal

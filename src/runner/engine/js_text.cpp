#include "runner/engine/internal/js_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tav::runner::engine::internal {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The value of four hex digits at `text[at]`, or -1.
int hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(int code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(int code) { return code >= 0xDC00 && code <= 0xDFFF; }

}  // namespace

std::optional<std::string> js_to_text(JSContext* context, JSValueConst value) {
  auto head = js_text_head(context, value, std::string::npos);
  if (!head) return std::nullopt;
  return std::move(head->text);
}

std::optional<JsTextHead> js_text_head(JSContext* context, JSValueConst value, std::size_t max_bytes) {
  std::size_t length = 0;
  // Without CESU-8 the engine joins surrogate pairs into one character and writes a lone surrogate
  // as the three bytes ED A0..BF 80..BF, which no UTF-8 reader accepts.
  const char* bytes = JS_ToCStringLen2(context, &length, value, /*cesu8=*/0);
  if (bytes == nullptr) {
    JS_FreeValue(context, JS_GetException(context));
    return std::nullopt;
  }
  const std::string_view whole(bytes, length);
  // The cut backs off continuation bytes, which also keeps a lone surrogate's three bytes (a lead
  // and two continuation bytes) together; they become the three of U+FFFD, so the head is as long
  // here as in the text made of it.
  std::size_t keep = std::min(whole.size(), max_bytes);
  while (keep > 0 && keep < whole.size() && (static_cast<unsigned char>(whole[keep]) & 0xC0) == 0x80) --keep;
  const std::string_view raw = whole.substr(0, keep);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto lead = static_cast<unsigned char>(raw[i]);
    if (lead == 0xED && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) >= 0xA0) {
      text += kReplacementUtf8;
      i += 2;
      continue;
    }
    text += raw[i];
  }
  JS_FreeCString(context, bytes);
  return JsTextHead{std::move(text), whole.size() - raw.size()};
}

std::string replace_lone_surrogate_escapes(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < json_text.size()) {
    const char c = json_text[i];
    if (!in_string || c != '\\' || i + 1 >= json_text.size()) {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    const int code = json_text[i + 1] == 'u' ? hex4(json_text, i + 2) : -1;
    if (code < 0) {
      // Any other escape, copied whole so that an escaped quote or backslash is not misread.
      out.append(json_text.substr(i, 2));
      i += 2;
      continue;
    }
    const bool pair = is_high_surrogate(code) && i + 12 <= json_text.size() && json_text[i + 6] == '\\' &&
                      json_text[i + 7] == 'u' && is_low_surrogate(hex4(json_text, i + 8));
    if (pair) {
      out.append(json_text.substr(i, 12));
      i += 12;
      continue;
    }
    out.append(is_high_surrogate(code) || is_low_surrogate(code) ? "\\ufffd" : json_text.substr(i, 6));
    i += 6;
  }
  return out;
}

}  // namespace tav::runner::engine::internal

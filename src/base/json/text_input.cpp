// The text back end of `Input`: a strict pull reader over JSON text.
//
// Positions in failures are counted the way serde_json counts them: the line of the last byte
// read, and how many bytes of that line were read, so a failure at a bad character includes it
// and a failure at the end of a line that was just read shows column 0 of the next one.

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "base/json/input.h"
#include "base/json/nlohmann.h"
#include "base/text/utf8.h"

namespace tav::json {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence that starts `bytes` (whose first byte is not ASCII),
// or 0 when it is not one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view bytes) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const auto is_continuation = [&](std::size_t index) {
    return index < bytes.size() && (byte(index) & 0xC0) == 0x80;
  };
  const unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return is_continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!is_continuation(1) || !is_continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!is_continuation(1) || !is_continuation(2) || !is_continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The decimal exponent of the first significant digit of a JSON number literal whose digits are
// not all zero (1.5e3 gives 3, 0.02 gives -2); saturates far beyond the double range.
long long scientific_exponent(std::string_view literal) {
  std::size_t index = literal.front() == '-' ? 1 : 0;
  long long exponent = 0;
  bool seen_significant = false;
  bool after_point = false;
  for (; index < literal.size() && literal[index] != 'e' && literal[index] != 'E'; ++index) {
    const char c = literal[index];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (!seen_significant && c != '0') {
      seen_significant = true;
      if (after_point) --exponent;
      continue;
    }
    if (!seen_significant && after_point) --exponent;
    if (seen_significant && !after_point) ++exponent;
  }
  if (index < literal.size()) {
    ++index;
    bool negative = false;
    if (literal[index] == '+' || literal[index] == '-') negative = literal[index++] == '-';
    long long written = 0;
    for (; index < literal.size(); ++index) {
      written = std::min<long long>(written * 10 + (literal[index] - '0'), 1'000'000'000);
    }
    exponent += negative ? -written : written;
  }
  return exponent;
}

class TextInput final : public Input {
 public:
  explicit TextInput(std::string_view text) : Input(/*tracks_path=*/false), text_(text) {}

  bool peek(Kind& kind) override {
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a value");
    switch (text_[pos_]) {
      case 'n':
        kind = Kind::Null;
        return true;
      case 't':
      case 'f':
        kind = Kind::Boolean;
        return true;
      case '"':
        kind = Kind::String;
        return true;
      case '[':
        kind = Kind::Array;
        return true;
      case '{':
        kind = Kind::Object;
        return true;
      default:
        break;
    }
    if (text_[pos_] == '-' || is_digit(text_[pos_])) {
      kind = Kind::Number;
      return true;
    }
    return fail_at_char("expected value");
  }

  bool take_null() override { return scan_literal("null"); }

  bool take_bool(bool& value) override {
    value = text_[pos_] == 't';
    return scan_literal(value ? "true" : "false");
  }

  bool take_number(Number& value) override { return scan_number(&value); }

  bool take_string(std::string_view& value) override { return scan_string(&string_buffer_, &value); }

  bool begin_array() override { return open_container(); }

  bool next_element(bool& has_element) override {
    if (!next_in_container(']', "EOF while parsing a list", "expected `,` or `]`", has_element)) return false;
    if (!has_element) --depth_;
    return true;
  }

  bool begin_object() override { return open_container(); }

  bool next_member(std::string_view& name, bool& has_member) override {
    if (!next_in_container('}', "EOF while parsing an object", "expected `,` or `}`", has_member))
      return false;
    if (!has_member) {
      --depth_;
      return true;
    }
    return scan_member_name(&name);
  }

  bool skip() override;

  bool take_any(Value& value) override;

  // After the document's value: nothing but white space may follow.
  bool finish() {
    skip_whitespace();
    if (!at_end()) return fail_at_char("trailing characters");
    return true;
  }

  Error error() const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t index = 0; index < error_offset_; ++index) {
      if (text_[index] != '\n') continue;
      ++line;
      line_start = index + 1;
    }
    return make_error("{} at line {} column {}", error_message_, line, error_offset_ - line_start);
  }

 protected:
  void record_failure(std::string message, std::span<const PathSegment>) override {
    error_message_ = std::move(message);
    error_offset_ = pos_;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_whitespace() {
    while (!at_end() && is_whitespace(text_[pos_])) ++pos_;
  }

  // A failure at the character at the current position, which counts as read.
  bool fail_at_char(std::string_view message) {
    if (!at_end()) ++pos_;
    return fail(std::string(message));
  }

  bool fail_at_end(std::string_view message) {
    pos_ = text_.size();
    return fail(std::string(message));
  }

  bool scan_literal(std::string_view word) {
    for (const char expected : word) {
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (text_[pos_] != expected) return fail_at_char("expected ident");
      ++pos_;
    }
    return true;
  }

  bool open_container() {
    ++pos_;
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    container_opened_ = true;
    return true;
  }

  // Before the next element or member of the innermost open container: consumes the separating
  // comma, or the closing bracket (then `has_next` is false).
  bool next_in_container(char closing, std::string_view eof_message, std::string_view separator_message,
                         bool& has_next) {
    skip_whitespace();
    if (at_end()) return fail_at_end(eof_message);
    if (text_[pos_] == closing) {
      ++pos_;
      container_opened_ = false;
      has_next = false;
      return true;
    }
    has_next = true;
    if (container_opened_) {
      container_opened_ = false;
      return true;
    }
    if (text_[pos_] != ',') return fail_at_char(separator_message);
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_end(eof_message);
    if (text_[pos_] == closing) return fail_at_char("trailing comma");
    return true;
  }

  // A member name and its colon; `name` may be null when only checking.
  bool scan_member_name(std::string_view* name) {
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (text_[pos_] != '"') return fail_at_char("key must be a string");
    if (!scan_string(name != nullptr ? &name_buffer_ : nullptr, name)) return false;
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (text_[pos_] != ':') return fail_at_char("expected `:`");
    ++pos_;
    return true;
  }

  bool scan_string(std::string* buffer, std::string_view* value);
  bool scan_escape(std::string* buffer);
  bool scan_hex4(unsigned& code);
  bool scan_number(Number* value);
  bool number_value(std::string_view literal, bool is_integer, Number& value);
  bool parse_value(Value& value);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  // Set by `begin_array`/`begin_object` until the first `next_*` call: no comma before the first.
  bool container_opened_ = false;
  std::string string_buffer_;
  std::string name_buffer_;
  std::string error_message_;
  std::size_t error_offset_ = 0;
};

// Reads the string that starts at the current quote. Without escapes the view points into the
// text; with them the unescaped text is built in `buffer`. Both may be null to only check it.
bool TextInput::scan_string(std::string* buffer, std::string_view* value) {
  ++pos_;
  const std::size_t start = pos_;
  bool escaped = false;
  if (buffer != nullptr) buffer->clear();
  std::size_t run_start = pos_;
  while (true) {
    if (at_end()) return fail_at_end("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') break;
    if (c < 0x20) return fail_at_char("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      if (buffer != nullptr) buffer->append(text_.substr(run_start, pos_ - run_start));
      escaped = true;
      ++pos_;
      if (!scan_escape(buffer)) return false;
      run_start = pos_;
      continue;
    }
    if (c < 0x80) {
      ++pos_;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text_.substr(pos_));
    if (length == 0) return fail_at_char("invalid UTF-8 in string");
    pos_ += length;
  }
  if (value != nullptr) {
    if (escaped) {
      buffer->append(text_.substr(run_start, pos_ - run_start));
      *value = *buffer;
    } else {
      *value = text_.substr(start, pos_ - start);
    }
  }
  ++pos_;
  return true;
}

// One escape after its backslash.
bool TextInput::scan_escape(std::string* buffer) {
  if (at_end()) return fail_at_end("EOF while parsing a string");
  const char c = text_[pos_];
  char plain = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return fail_at_char("invalid escape");
  }
  ++pos_;
  if (plain != 0) {
    if (buffer != nullptr) buffer->push_back(plain);
    return true;
  }
  unsigned code = 0;
  if (!scan_hex4(code)) return false;
  if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
  if (code >= 0xD800 && code <= 0xDBFF) {
    // A high surrogate must be followed by the escape of a low one.
    for (const char expected : std::string_view("\\u")) {
      if (at_end()) return fail_at_end("EOF while parsing a string");
      if (text_[pos_] != expected) return fail("lone leading surrogate in hex escape");
      ++pos_;
    }
    unsigned low = 0;
    if (!scan_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  if (buffer != nullptr) text::append_utf8(*buffer, static_cast<char32_t>(code));
  return true;
}

bool TextInput::scan_hex4(unsigned& code) {
  code = 0;
  for (int count = 0; count < 4; ++count) {
    if (at_end()) return fail_at_end("EOF while parsing a string");
    const int digit = hex_digit(text_[pos_]);
    if (digit < 0) return fail_at_char("invalid escape");
    code = code * 16 + static_cast<unsigned>(digit);
    ++pos_;
  }
  return true;
}

// A number by RFC 8259's grammar; `value` may be null to only check it.
bool TextInput::scan_number(Number* value) {
  const std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  if (at_end()) return fail_at_end("EOF while parsing a value");
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return fail_at_char("invalid number");
  } else if (is_digit(text_[pos_])) {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail_at_char("invalid number");
  }
  bool is_integer = true;
  if (!at_end() && text_[pos_] == '.') {
    is_integer = false;
    ++pos_;
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at_char("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_integer = false;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at_char("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (value == nullptr) return true;
  return number_value(text_.substr(start, pos_ - start), is_integer, *value);
}

// The value of a checked literal: integers as such while they fit 64 bits (serde_json's rule: "-0"
// is the float -0.0), everything else as the nearest double; beyond the double range it fails.
bool TextInput::number_value(std::string_view literal, bool is_integer, Number& value) {
  const bool negative = literal.front() == '-';
  if (is_integer) {
    std::uint64_t magnitude = 0;
    const std::string_view digits = literal.substr(negative ? 1 : 0);
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (status == std::errc() && end == digits.data() + digits.size()) {
      if (!negative) {
        value = Number{Number::Type::UnsignedInteger, magnitude, 0, 0};
        return true;
      }
      constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 63;
      if (magnitude != 0 && magnitude <= kNegativeLimit) {
        const auto negative_value = static_cast<std::int64_t>(0 - magnitude);
        value = Number{Number::Type::NegativeInteger, 0, negative_value, 0};
        return true;
      }
    }
  }
  double parsed = 0;
  const auto [end, status] = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
  if (status == std::errc::result_out_of_range) {
    // from_chars refuses both ends of the range; only the large end is an error in JSON.
    if (scientific_exponent(literal) > 0) return fail("number out of range");
    parsed = negative ? -0.0 : 0.0;
  } else if (status != std::errc() || !std::isfinite(parsed)) {
    return fail("number out of range");
  }
  value = Number{Number::Type::Floating, 0, 0, parsed};
  return true;
}

// Skips one value without recursion: open containers are kept on an explicit stack.
bool TextInput::skip() {
  std::vector<char> open;  // '[' or '{' for each container entered
  while (true) {
    // At the start of a value.
    Kind kind;
    if (!peek(kind)) return false;
    bool value_done = true;
    switch (kind) {
      case Kind::Null:
        if (!take_null()) return false;
        break;
      case Kind::Boolean: {
        bool ignored;
        if (!take_bool(ignored)) return false;
        break;
      }
      case Kind::Number:
        if (!scan_number(nullptr)) return false;
        break;
      case Kind::String:
        if (!scan_string(nullptr, nullptr)) return false;
        break;
      case Kind::Array:
      case Kind::Object: {
        const char opening = text_[pos_];
        const char closing = opening == '[' ? ']' : '}';
        ++pos_;
        skip_whitespace();
        if (!at_end() && text_[pos_] == closing) {
          ++pos_;
          break;
        }
        open.push_back(opening);
        if (opening == '{') {
          skip_whitespace();
          if (!scan_member_name(nullptr)) return false;
        }
        value_done = false;
        break;
      }
    }
    if (!value_done) continue;
    // After a value: close finished containers, or move to the next element or member.
    while (!open.empty()) {
      const bool in_object = open.back() == '{';
      bool has_next = false;
      container_opened_ = false;
      if (!next_in_container(in_object ? '}' : ']',
                             in_object ? "EOF while parsing an object" : "EOF while parsing a list",
                             in_object ? "expected `,` or `}`" : "expected `,` or `]`", has_next)) {
        return false;
      }
      if (!has_next) {
        open.pop_back();
        continue;
      }
      if (in_object && !scan_member_name(nullptr)) return false;
      break;
    }
    if (open.empty()) return true;
  }
}

bool TextInput::take_any(Value& value) { return parse_value(value); }

// A whole value; recursion is bounded by the depth limit of `begin_array`/`begin_object`.
bool TextInput::parse_value(Value& value) {
  Kind kind;
  if (!peek(kind)) return false;
  switch (kind) {
    case Kind::Null:
      value = nullptr;
      return take_null();
    case Kind::Boolean: {
      bool flag;
      if (!take_bool(flag)) return false;
      value = flag;
      return true;
    }
    case Kind::Number: {
      Number number;
      if (!take_number(number)) return false;
      switch (number.type) {
        case Number::Type::UnsignedInteger:
          value = number.unsigned_value;
          break;
        case Number::Type::NegativeInteger:
          value = number.negative_value;
          break;
        case Number::Type::Floating:
          value = number.floating_value;
          break;
      }
      return true;
    }
    case Kind::String: {
      std::string_view text;
      if (!take_string(text)) return false;
      value = std::string(text);
      return true;
    }
    case Kind::Array: {
      value = Value::array();
      if (!begin_array()) return false;
      auto& elements = value.get_ref<Value::array_t&>();
      while (true) {
        bool has_element;
        if (!next_element(has_element)) return false;
        if (!has_element) return true;
        Value element;
        if (!parse_value(element)) return false;
        elements.push_back(std::move(element));
      }
    }
    case Kind::Object: {
      value = Value::object();
      if (!begin_object()) return false;
      auto& members = value.get_ref<Value::object_t&>();
      while (true) {
        bool has_member;
        std::string_view name_view;
        if (!next_member(name_view, has_member)) return false;
        if (!has_member) return true;
        std::string name(name_view);
        Value member;
        if (!parse_value(member)) return false;
        members.insert_or_assign(std::move(name), std::move(member));
      }
    }
  }
  return true;
}

}  // namespace

namespace detail {

Result<void> read_text_document(std::string_view text, ReadFn read, void* out) {
  TextInput input(text);
  if (read(input, out) && input.finish()) return ok();
  return input.error();
}

}  // namespace detail

}  // namespace tav::json

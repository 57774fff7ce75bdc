// The text and value back ends of `Output`.

#include <vector>

#include "base/json/nlohmann.h"
#include "base/json/output.h"
#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace tav::json {
namespace {

class TextOutput final : public Output {
 public:
  explicit TextOutput(bool pretty) : pretty_(pretty) {}

  // Every scalar is written straight into the text, with no copy of its own on the way.
  void write_null() override {
    start_value();
    out_ += "null";
  }
  void write_bool(bool value) override {
    start_value();
    out_ += value ? "true" : "false";
  }
  void write_unsigned(std::uint64_t value) override {
    start_value();
    text::append_integer(out_, value);
  }
  void write_signed(std::int64_t value) override {
    start_value();
    text::append_integer(out_, value);
  }
  void write_double(double value) override {
    start_value();
    text::append_float_json(out_, value);
  }
  void write_string(std::string_view value) override {
    start_value();
    text::append_json_quoted(out_, value);
  }

  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void begin_object() override { open('{'); }

  void write_key(std::string_view name) override {
    start_entry();
    text::append_json_quoted(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
  }

  void end_object() override { close('}'); }

  void write_value(const Value& value) override {
    switch (value.type()) {
      case Value::value_t::boolean:
        return write_bool(*value.get_ptr<const Value::boolean_t*>());
      case Value::value_t::number_unsigned:
        return write_unsigned(*value.get_ptr<const Value::number_unsigned_t*>());
      case Value::value_t::number_integer:
        return write_signed(*value.get_ptr<const Value::number_integer_t*>());
      case Value::value_t::number_float:
        return write_double(*value.get_ptr<const Value::number_float_t*>());
      case Value::value_t::string:
        return write_string(value.get_ref<const std::string&>());
      case Value::value_t::array:
        begin_array();
        for (const Value& element : value.get_ref<const Value::array_t&>()) write_value(element);
        return end_array();
      case Value::value_t::object:
        begin_object();
        for (const auto& [name, member] : value.get_ref<const Value::object_t&>()) {
          write_key(name);
          write_value(member);
        }
        return end_object();
      default:
        return write_null();
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void open(char bracket) {
    start_value();
    out_ += bracket;
    has_entries_.push_back(false);
  }

  void close(char bracket) {
    const bool had_entries = has_entries_.back();
    has_entries_.pop_back();
    if (pretty_ && had_entries) new_line();
    out_ += bracket;
  }

  // Before a value: a member's value follows its key directly; anything else is a new entry.
  void start_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    start_entry();
  }

  // Before an element or a member of the innermost container (nothing at the top).
  void start_entry() {
    if (has_entries_.empty()) return;
    if (has_entries_.back()) out_ += ',';
    has_entries_.back() = true;
    if (pretty_) new_line();
  }

  void new_line() {
    out_ += '\n';
    out_.append(2 * has_entries_.size(), ' ');
  }

  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> has_entries_;  // per open container: whether an entry was written
  std::string out_;
};

class ValueOutput final : public Output {
 public:
  explicit ValueOutput(Value& result) : result_(result) {}

  void write_null() override { slot() = nullptr; }
  void write_bool(bool value) override { slot() = value; }
  void write_unsigned(std::uint64_t value) override { slot() = value; }

  // A non-negative integer is the same number whatever type held it.
  void write_signed(std::int64_t value) override {
    if (value >= 0) return write_unsigned(static_cast<std::uint64_t>(value));
    slot() = value;
  }

  // JSON has no NaN or infinity: they become null, as in text.
  void write_double(double value) override {
    if (!std::isfinite(value)) return write_null();
    slot() = value;
  }

  void write_string(std::string_view value) override {
    slot() = text::is_valid_utf8(value) ? std::string(value) : text::to_valid_utf8(value);
  }

  void begin_array() override {
    Value& array = slot();
    array = Value::array();
    open_.push_back(&array);
  }

  void end_array() override { open_.pop_back(); }

  void begin_object() override {
    Value& object = slot();
    object = Value::object();
    open_.push_back(&object);
  }

  void write_key(std::string_view name) override { key_ = text::to_valid_utf8(name); }

  void end_object() override { open_.pop_back(); }

  void write_value(const Value& value) override { slot() = value; }

 private:
  // Where the next value goes. Only the innermost open container grows, so the pointers to the
  // open containers stay valid.
  Value& slot() {
    if (open_.empty()) return result_;
    Value& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<Value::array_t&>();
      elements.emplace_back();
      return elements.back();
    }
    return container.get_ref<Value::object_t&>()[std::move(key_)];
  }

  Value& result_;
  std::vector<Value*> open_;
  std::string key_;
};

}  // namespace

namespace detail {

std::string write_compact_text(WriteFn write, const void* value) {
  TextOutput out(/*pretty=*/false);
  write(out, value);
  return out.take();
}

std::string write_pretty_text(WriteFn write, const void* value, FinalNewline final_newline) {
  TextOutput out(/*pretty=*/true);
  write(out, value);
  std::string text = out.take();
  if (final_newline == FinalNewline::Yes) text += '\n';
  return text;
}

void write_to_value(WriteFn write, const void* value, Value& result) {
  ValueOutput out(result);
  write(out, value);
}

}  // namespace detail

}  // namespace tav::json

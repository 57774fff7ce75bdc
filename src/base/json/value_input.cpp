// The value back end of `Input`: walks an in-memory `Value`, keeping the path of the current place.

#include <optional>

#include "base/json/input.h"
#include "base/json/nlohmann.h"

namespace tav::json {
namespace {

// Lets a read function written against `Input` decode an in-memory `Value` with no text in
// between. `current_` points at the value the next call is about: the take calls read it without
// moving it, and `next_element` and `next_member` move it to the next child. `frames_` holds one
// entry per open array or object, so a begin call must come before the matching next calls, and
// the next call that reports no more children closes the container. The two functions in `detail`
// run a read function over such an input and pass on the error that `record_failure` stored.
class ValueInput final : public Input {
 public:
  explicit ValueInput(const Value& value) : Input(/*tracks_path=*/true), current_(&value) {}

  bool peek(Kind& kind) override {
    switch (current_->type()) {
      case Value::value_t::boolean:
        kind = Kind::Boolean;
        return true;
      case Value::value_t::number_integer:
      case Value::value_t::number_unsigned:
      case Value::value_t::number_float:
        kind = Kind::Number;
        return true;
      case Value::value_t::string:
        kind = Kind::String;
        return true;
      case Value::value_t::array:
        kind = Kind::Array;
        return true;
      case Value::value_t::object:
        kind = Kind::Object;
        return true;
      default:  // null; binary and discarded values are never built by this kit
        kind = Kind::Null;
        return true;
    }
  }

  // A null has no content to hand over, and `current_` stays put until the enclosing container
  // moves it.
  bool take_null() override { return true; }

  bool take_bool(bool& value) override {
    // nlohmann's `get` does not convert other types to bool but raises a type error, so the
    // current value must be a boolean here.
    value = current_->get<bool>();
    return true;
  }

  bool take_number(Number& value) override {
    switch (current_->type()) {
      case Value::value_t::number_unsigned:
        value = Number{Number::Type::UnsignedInteger, current_->get<std::uint64_t>(), 0, 0};
        return true;
      case Value::value_t::number_integer: {
        // Values built in code hold non-negative integers as signed ones.
        const auto signed_value = current_->get<std::int64_t>();
        // The sign decides the type, not how the value is held: a signed 5 comes out as
        // UnsignedInteger 5, the same as an unsigned 5, and -3 as NegativeInteger -3.
        if (signed_value >= 0) {
          value = Number{Number::Type::UnsignedInteger, static_cast<std::uint64_t>(signed_value), 0, 0};
        } else {
          value = Number{Number::Type::NegativeInteger, 0, signed_value, 0};
        }
        return true;
      }
      default:
        value = Number{Number::Type::Floating, 0, 0, current_->get<double>()};
        return true;
    }
  }

  bool take_string(std::string_view& value) override {
    // The view points into the `Value` itself, so it holds only while that value lives unchanged.
    value = current_->get_ref<const std::string&>();
    return true;
  }

  bool begin_array() override {
    frames_.push_back(Frame{current_, 0, {}});
    return true;
  }

  bool next_element(bool& has_element) override {
    Frame& frame = frames_.back();
    const auto& elements = frame.container->get_ref<const Value::array_t&>();
    has_element = frame.index < elements.size();
    if (!has_element) {
      end_container();
      return true;
    }
    // The index moves on before the child is read. For `[7, 8]` the calls give indexes 0 and 1,
    // and the third finds 2 < 2 false and closes the array.
    current_ = &elements[frame.index++];
    return true;
  }

  bool begin_object() override {
    frames_.push_back(Frame{current_, 0, current_->get_ref<const Value::object_t&>().begin()});
    return true;
  }

  bool next_member(std::string_view& name, bool& has_member) override {
    Frame& frame = frames_.back();
    has_member = frame.member != frame.container->get_ref<const Value::object_t&>().end();
    if (!has_member) {
      end_container();
      return true;
    }
    name = frame.member->first;
    current_ = &frame.member->second;
    // Stepping here is fine for `name` and `current_`: they refer to the map's entry, not to the
    // iterator.
    ++frame.member;
    return true;
  }

  // Nothing needs to be read past, since the next child is found from the frame and not from
  // `current_`.
  bool skip() override { return true; }

  bool take_any(Value& value) override {
    // A full copy, as the walked value is const and stays as it was.
    value = *current_;
    return true;
  }

  // Needs a recorded failure, as the optional is dereferenced unchecked, and moves the error out,
  // so it is called once.
  ReadError take_error() { return std::move(*error_); }

 protected:
  void record_failure(std::string message, std::span<const PathSegment> extra) override {
    error_ = ReadError{std::move(message), current_path(extra)};
  }

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
    Value::object_t::const_iterator member;
  };

  // The container is the current place again (for a failure that concerns it as a whole).
  void end_container() {
    // The container must be read before the pop, which destroys the frame that holds it.
    current_ = frames_.back().container;
    frames_.pop_back();
  }

  const Value* current_;
  std::vector<Frame> frames_;
  std::optional<ReadError> error_;
};

}  // namespace

namespace detail {

Result<void, ReadError> read_value_document(const Value& value, ReadFn read, void* out) {
  ValueInput input(value);
  if (read(input, out)) return ok();
  return input.take_error();
}

// The nested input keeps a path of its own that begins at `value`. On failure its segments go to
// `outer` along with the message, so the error ends up in the input the caller is reading from.
bool read_value_inside(Input& outer, const Value& value, ReadFn read, void* out) {
  ValueInput input(value);
  if (read(input, out)) return true;
  ReadError error = input.take_error();
  return outer.fail(std::move(error.message), error.path.segments());
}

}  // namespace detail

}  // namespace tav::json

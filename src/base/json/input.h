// The place a JSON value is read from, behind one interface: a JSON text or an in-memory `Value`.
//
// Every reader of the record kit (records, enumerations, lists, maps, plain values, and the custom
// value forms of `Form<T>`) is written once against `Input` and so reads both:
//   - text (`read_text`, `parse`): strict RFC 8259 JSON in UTF-8; white space is space, tab, LF and
//     CR only; arrays and objects that are read nest at most `kMaxDepth` levels (the outermost is
//     level 1), while values that are skipped need only be well-formed, at any depth. Members come
//     in document order and a member given twice is delivered twice. A failure is reported as its
//     message followed by " at line L column C", where C counts the bytes of line L read so far.
//   - a value (`read_value`): members come in ascending byte order of their names (the order of
//     `Value`'s objects). A failure is reported as a `ReadError`: the message and the path of keys
//     and positions from the value given down to the failing place.
//
// Protocol of the calls: every operation returns false after a failure, which the input keeps
// (only the first one counts: outer readers pass it up unchanged). `peek` looks at the value at the
// current place; exactly one of the `take_*` calls, `begin_array`/`begin_object` (then the
// `next_*` loop to its end), `skip` or `take_any` then consumes it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tav::json {

// The in-memory JSON value (nlohmann's; its objects are `std::map`s, so members stay unique and in
// ascending byte order, and it keeps unsigned, negative and floating numbers apart). Include
// "base/json/value.h" to use it; text is never read or written by nlohmann's own parser or dump().
using Value = nlohmann::json;

// How deep arrays and objects that are read may nest; the 128th level is refused.
inline constexpr std::size_t kMaxDepth = 127;

// The JSON kind of the value at a place.
enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// A JSON number as read: a non-negative integer, a negative integer or a floating-point number
// (anything written with a fraction or an exponent, and integers beyond the 64-bit ranges).
struct Number {
  enum class Type : std::uint8_t { UnsignedInteger, NegativeInteger, Floating };
  Type type = Type::UnsignedInteger;
  std::uint64_t unsigned_value = 0;  // when `unsigned_integer`
  std::int64_t negative_value = 0;   // when `negative_integer` (always below 0)
  double floating_value = 0;         // when `floating`
};

// One step of a `ReadPath`: the name of a member, map entry or enumeration table key, or a
// position in an array (from 0).
using PathSegment = std::variant<std::string, std::size_t>;

// The keys and positions from the value that a read started at down to the failing place.
class ReadPath {
 public:
  ReadPath() = default;
  explicit ReadPath(std::vector<PathSegment> segments) : segments_(std::move(segments)) {}

  const std::vector<PathSegment>& segments() const { return segments_; }
  bool empty() const { return segments_.empty(); }

  // "." for the empty path; otherwise names joined by "." and positions as "[2]", names as
  // `shown_name` gives them (a name holding a dot is not told apart): `stages[1].windows[0].days`,
  // `[0].name`.
  std::string to_string() const;

  friend bool operator==(const ReadPath&, const ReadPath&) = default;

 private:
  std::vector<PathSegment> segments_;
};

// The failure of a read from a `Value`: the message and where it happened.
struct ReadError {
  std::string message;
  ReadPath path;

  // "<path>: <message>", or the message alone when the path prints as ".".
  std::string text() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

class Input {
 public:
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  virtual ~Input() = default;

  // The kind of the value at the current place. Text: a character that starts no value, or the end
  // of the text, fails.
  [[nodiscard]] virtual bool peek(Kind& kind) = 0;

  // Consume the value at the current place when it is of that kind (the caller has peeked).
  [[nodiscard]] virtual bool take_null() = 0;
  [[nodiscard]] virtual bool take_bool(bool& value) = 0;
  [[nodiscard]] virtual bool take_number(Number& value) = 0;
  // The unescaped string; the view is valid until the next call on this input.
  [[nodiscard]] virtual bool take_string(std::string_view& value) = 0;

  // Arrays: `begin_array`, then `next_element` before each element; it sets `has_element` to false
  // (and consumes the closing bracket) at the end. Each element must be consumed in between.
  [[nodiscard]] virtual bool begin_array() = 0;
  [[nodiscard]] virtual bool next_element(bool& has_element) = 0;

  // Objects: `begin_object`, then `next_member` before each member; it gives the unescaped name
  // (valid until the next call on this input) or sets `has_member` to false at the end.
  [[nodiscard]] virtual bool begin_object() = 0;
  [[nodiscard]] virtual bool next_member(std::string_view& name, bool& has_member) = 0;

  // Consumes the value at the current place without reading it: text need only be well-formed, at
  // any depth (no recursion, so hostile nesting cannot exhaust the stack).
  [[nodiscard]] virtual bool skip() = 0;

  // Consumes the value at the current place as a whole `Value` (text: duplicate members keep their
  // last value, nesting is limited as for every read container).
  [[nodiscard]] virtual bool take_any(Value& value) = 0;

  // Records `message` as the failure at the current place (unless a failure is already recorded)
  // and returns false: `return in.fail(...)`. The text input adds the line and column; the value
  // input the path, followed by `extra` (used when a value read from inside a value fails).
  bool fail(std::string message, std::span<const PathSegment> extra = {});

  // Fails with "invalid type: <what is here>, expected <expected>", consuming a scalar to
  // describe it (`string "x"`, ``integer `5` ``, `sequence`, `map`, …).
  bool fail_invalid_type(std::string_view expected);

  bool has_failed() const { return failed_; }

  // While a member that carries a secret is read (the record kit's `.secret()` members), messages
  // describe a value found by its kind alone ("invalid type: string, expected …"), so that no part
  // of the secret reaches a message or a log. Calls nest.
  void begin_secret() { ++secret_depth_; }
  void end_secret() { --secret_depth_; }
  bool hides_values() const { return secret_depth_ > 0; }

  // How a message shows a number or a whole value found here: ``integer `5` `` and the like, or its
  // kind alone ("integer", "string", …) while values are hidden.
  std::string describe_found(const Number& number) const;
  std::string describe_found(const Value& value) const;

  // The path of the current place, kept only by inputs that report paths. Names must outlive their
  // segment (the value input's names live in the value being read).
  void push_name(std::string_view name) {
    if (tracks_path_) path_.push_back(Segment{name, 0, true});
  }
  void push_index(std::size_t index) {
    if (tracks_path_) path_.push_back(Segment{{}, index, false});
  }
  void pop_path() {
    if (tracks_path_) path_.pop_back();
  }

 protected:
  explicit Input(bool tracks_path) : tracks_path_(tracks_path) {}

  // Stores the failure with the back end's own idea of the place.
  virtual void record_failure(std::string message, std::span<const PathSegment> extra) = 0;

  // The current path, for back ends that keep one.
  ReadPath current_path(std::span<const PathSegment> extra) const;

 private:
  struct Segment {
    std::string_view name;
    std::size_t index;
    bool is_name;
  };

  bool tracks_path_;
  bool failed_ = false;
  int secret_depth_ = 0;
  std::vector<Segment> path_;
};

namespace detail {

// A reader of one value into `out`, type-erased so that the back ends live in .cpp files.
using ReadFn = bool (*)(Input& in, void* out);

// Reads one whole document: `read` at the start of `text`, then nothing but white space may
// follow. Failures as "<message> at line L column C".
Result<void> read_text_document(std::string_view text, ReadFn read, void* out);

// Reads `value` with `read`, with paths from `value`.
Result<void, ReadError> read_value_document(const Value& value, ReadFn read, void* out);

// Reads `value` with `read` on behalf of `outer` (a custom form that first took a whole value): a
// failure becomes `outer`'s, with its path continued into `value`.
bool read_value_inside(Input& outer, const Value& value, ReadFn read, void* out);

}  // namespace detail

}  // namespace tav::json

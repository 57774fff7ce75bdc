// The records that requests carry to the worker: the element locator `Query`, the `Need` of a
// readiness wait with its `PointerNeed`, and the `DismissRule` for unexpected windows.
//
// Written by the runner in their narrow form (members in declared order, absent optional texts
// left out, flags only when true, `pointer` always); read by the worker in every form it accepts:
//   - `Query`: an object (other member names skipped) or an array of up to nine values in declared
//     order; optional texts take null as absent; `exact` takes only a boolean; `within` nests to
//     any depth (the whole line's nesting limit is the only bound).
//   - `Need`: an object (other names skipped) or an array of up to three values; `enabled` and
//     `editable` default to false, `pointer` to "no".
//   - `PointerNeed`: its name as a string, or an object whose single member is the name and whose
//     value is null or an empty object.
//   - `DismissRule`: an object (other names skipped) or an array of up to three values; `window`
//     is required.
// A wrong kind names "struct Query", "struct Need" or "struct DismissRule"; an array longer than the
// record says "invalid length <n>, expected <m> elements in sequence".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json/record.h"

namespace tav::desktop::protocol {

// A nullable value owned by its holder and copied with it, for records that hold one of their own
// kind (a `Query` searched within another).
template <typename T>
class Nested {
 public:
  Nested() = default;
  Nested(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Nested(const Nested& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Nested(Nested&&) noexcept = default;
  Nested& operator=(const Nested& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Nested& operator=(Nested&&) noexcept = default;
  ~Nested() = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  T& operator*() { return *value_; }
  T* operator->() { return value_.get(); }
  void reset() { value_.reset(); }

  friend bool operator==(const Nested& left, const Nested& right) {
    if (!left.has_value() || !right.has_value()) return left.has_value() == right.has_value();
    return *left == *right;
  }

 private:
  std::unique_ptr<T> value_;
};

// Whether the element must be able to take the pointer before the runner acts on it.
enum class PointerNeed : std::uint8_t { No, Always, Click, Wheel };

// The locator of a UI element.
struct Query {
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> text;
  std::optional<std::string> automation_id;
  std::optional<std::string> class_name;
  // Found on the screen by text recognition instead of in the automation tree.
  std::optional<std::string> ocr;
  // Only windows whose title contains this text are searched.
  std::optional<std::string> window;
  // The element inside which the search takes place.
  Nested<Query> within;
  // Name and text compare whole instead of by containment.
  bool exact = false;

  friend bool operator==(const Query&, const Query&) = default;
};

// What a readiness wait needs of an element.
struct Need {
  bool enabled = false;
  bool editable = false;
  PointerNeed pointer = PointerNeed::No;

  friend bool operator==(const Need&, const Need&) = default;
};

// How the worker gets rid of an unexpected window whose title contains `window`: click `click`,
// else press `press`, else ask the window to close.
struct DismissRule {
  std::string window;
  std::optional<Query> click;
  std::optional<std::string> press;

  friend bool operator==(const DismissRule&, const DismissRule&) = default;
};

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Enum<desktop::protocol::PointerNeed> {
  static constexpr std::string_view name = "PointerNeed";
  static constexpr std::string_view names[] = {"no", "always", "click", "wheel"};
  static constexpr bool one_key_table = true;
  static constexpr bool empty_map_as_unit = true;
};

template <>
struct Record<desktop::protocol::Query> {
  static constexpr std::string_view name = "Query";
  static constexpr RecordOptions options{.overlong_array = OverlongArray::ElementsInSequence};
  static constexpr auto members = std::tuple{
      optional("role", &desktop::protocol::Query::role).omit_if_none(),
      optional("name", &desktop::protocol::Query::name).omit_if_none(),
      optional("text", &desktop::protocol::Query::text).omit_if_none(),
      optional("automationId", &desktop::protocol::Query::automation_id).omit_if_none(),
      optional("className", &desktop::protocol::Query::class_name).omit_if_none(),
      optional("ocr", &desktop::protocol::Query::ocr).omit_if_none(),
      optional("window", &desktop::protocol::Query::window).omit_if_none(),
      defaulted("within", &desktop::protocol::Query::within)
          .omit_if(+[](const desktop::protocol::Nested<desktop::protocol::Query>& within) {
            return !within.has_value();
          }),
      defaulted("exact", &desktop::protocol::Query::exact).omit_if_false(),
  };
};

template <>
struct Record<desktop::protocol::Need> {
  static constexpr std::string_view name = "Need";
  static constexpr RecordOptions options{.overlong_array = OverlongArray::ElementsInSequence};
  static constexpr auto members = std::tuple{
      defaulted("enabled", &desktop::protocol::Need::enabled).omit_if_false(),
      defaulted("editable", &desktop::protocol::Need::editable).omit_if_false(),
      defaulted("pointer", &desktop::protocol::Need::pointer),
  };
};

template <>
struct Record<desktop::protocol::DismissRule> {
  static constexpr std::string_view name = "DismissRule";
  static constexpr RecordOptions options{.overlong_array = OverlongArray::ElementsInSequence};
  static constexpr auto members = std::tuple{
      required("window", &desktop::protocol::DismissRule::window),
      optional("click", &desktop::protocol::DismissRule::click).omit_if_none(),
      optional("press", &desktop::protocol::DismissRule::press).omit_if_none(),
  };
};

// Null, or a query.
template <>
struct Form<desktop::protocol::Nested<desktop::protocol::Query>> {
  static bool read(Input& in, desktop::protocol::Nested<desktop::protocol::Query>& out);
  static void write(Output& out, const desktop::protocol::Nested<desktop::protocol::Query>& query);
};

}  // namespace tav::json

namespace tav::desktop::protocol {

// The wire name of a pointer mode: "no", "always", "click" or "wheel".
std::string_view pointer_need_name(PointerNeed pointer);

// A query's role in the worker's role vocabulary: trimmed, ASCII letters lower-cased, and the
// aliases a test may write mapped to the role they stand for ("textbox" is "edit", "grid" is
// "datagrid", "tab" is "tabitem", "tablist" is "tab", …). Other roles come back trimmed and
// lower-cased ("table" stays "table"). One vocabulary serves every element search.
std::string canonical_role(std::string_view role);

}  // namespace tav::desktop::protocol

// Writing the members of a record into an object that another writer has opened.
//
// A request line carries its operation's members beside `id` and `op`, and a tagged answer record
// carries its case's members beside the tag, so those members are written flat into the outer
// object. `FlatMembers` forwards every call to the outer writer except the opening and closing of
// the record's own object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/output.h"
#include "base/json/record.h"

namespace tav::desktop::internal {

class FlatMembers final : public json::Output {
 public:
  explicit FlatMembers(json::Output& outer) : outer_(outer) {}

  void write_null() override { outer_.write_null(); }
  void write_bool(bool value) override { outer_.write_bool(value); }
  void write_unsigned(std::uint64_t value) override { outer_.write_unsigned(value); }
  void write_signed(std::int64_t value) override { outer_.write_signed(value); }
  void write_double(double value) override { outer_.write_double(value); }
  void write_string(std::string_view value) override { outer_.write_string(value); }
  void begin_array() override {
    ++depth_;
    outer_.begin_array();
  }
  void end_array() override {
    --depth_;
    outer_.end_array();
  }
  void begin_object() override {
    if (depth_++ > 0) outer_.begin_object();
  }
  void write_key(std::string_view name) override { outer_.write_key(name); }
  void end_object() override {
    if (--depth_ > 0) outer_.end_object();
  }
  void write_value(const json::Value& value) override { outer_.write_value(value); }

 private:
  json::Output& outer_;
  std::size_t depth_ = 0;
};

// Writes the members of `record` (a declared record) into the object open on `out`.
template <typename T>
void write_flat_members(json::Output& out, const T& record) {
  FlatMembers flat(out);
  json::write(flat, record);
}

}  // namespace tav::desktop::internal

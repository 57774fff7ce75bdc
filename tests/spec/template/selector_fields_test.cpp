// Selector fields of specification objects read through the label selector's own reader and are
// written as its JSON form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/value.h"
#include "core/selector.h"
#include "spec/objects/environment.h"

namespace tav::spec {
namespace {

TEST(SelectorFields, ReportTheSelectorReadersMessageAtTheField) {
  const auto read = read_with_path<Environment>(json::Value{{"selector", "linux"}});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), "selector: selector must be a table");
}

TEST(SelectorFields, WriteTheSelectorsJsonForm) {
  const json::Value selector = {
      {"matchExpressions", json::Value::array({{{"key", "os"}, {"operator", "In"}, {"values", {"linux"}}}})},
      {"matchLabels", {{"team", "web"}}}};
  const auto read = read_with_path<Environment>(json::Value{{"selector", selector}});
  ASSERT_TRUE(read.has_value());
  const json::Value written = write_object(read.value());
  EXPECT_EQ(written.at("selector"), core::selector_to_json(*read.value().selector));
  EXPECT_TRUE(json::strictly_equal(written.at("selector"), selector));
}

}  // namespace
}  // namespace tav::spec

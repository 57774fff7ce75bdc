#include "runner/surface/value_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/json/value.h"
#include "runner/api/evidence_text.h"

namespace tav::runner::checkpoints {
namespace {

json::Value answer_json(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? value.value() : json::Value();
}

TEST(ValueReading, ReadsThePageFunctionsAnswer) {
  struct Case {
    const char* answer;
    surface::ValueReading reading;
  };
  const Case cases[] = {
      {R"({"kind": "checked", "checked": true})", surface::CheckedReading{surface::ToggleState::True}},
      {R"({"kind": "checked", "checked": false})", surface::CheckedReading{surface::ToggleState::False}},
      {R"({"kind": "checked", "checked": "mixed"})", surface::CheckedReading{surface::ToggleState::Mixed}},
      {R"({"kind": "checked"})", surface::CheckedReading{surface::ToggleState::Mixed}},
      {R"({"kind": "select", "value": "nl", "label": "Dutch"})", surface::SelectReading{"nl", "Dutch"}},
      {R"({"kind": "select", "value": 3})", surface::SelectReading{"", std::nullopt}},
      {R"({"kind": "value", "value": "abc"})", surface::TextReading{"abc"}},
      {R"({"value": "abc"})", surface::TextReading{"abc"}},
      {R"({"kind": "value", "value": null})", surface::TextReading{""}},
      {"null", surface::TextReading{""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(surface::value_reading_from_page(answer_json(c.answer)), c.reading);
  }
}

std::string seen(const surface::ValueReading& reading, const surface::ExpectedValue& expected,
                 bool contains = false) {
  const api::SecretMask mask(std::map<std::string, std::string>{{"PIN", "4711"}});
  const surface::ValueComparison compared = surface::compare_value(reading, expected, contains, mask);
  if (compared.matched) return "match " + json::write_compact(*compared.matched);
  return compared.observed;
}

TEST(ValueComparison, MatchesAndShowsWhatWasSeen) {
  using namespace std::string_literals;
  // A boolean expectation answers a boolean, a text one the state word.
  EXPECT_EQ(seen(surface::CheckedReading{surface::ToggleState::True}, true), "match true");
  EXPECT_EQ(seen(surface::CheckedReading{surface::ToggleState::True}, "true"s), "match \"true\"");
  EXPECT_EQ(seen(surface::CheckedReading{surface::ToggleState::False}, true), "false");
  EXPECT_EQ(seen(surface::CheckedReading{surface::ToggleState::Mixed}, true), "\"mixed\"");
  EXPECT_EQ(seen(surface::CheckedReading{surface::ToggleState::Mixed}, false), "\"mixed\"");
  EXPECT_EQ(seen(surface::CheckedReading{surface::ToggleState::Mixed}, "yes"s), "\"mixed\"");
  EXPECT_EQ(seen(surface::CheckedReading{surface::ToggleState::Mixed}, "mix"s, true), "match \"mixed\"");
  EXPECT_EQ(seen(surface::TextReading{"hello"}, true), "\"hello\" (not a checkbox, radio or switch)");
  // A select box matches its value first, then its label.
  EXPECT_EQ(seen(surface::SelectReading{"nl", "Dutch"}, "nl"s), "match \"nl\"");
  EXPECT_EQ(seen(surface::SelectReading{"nl", "Dutch"}, "Dutch"s), "match \"Dutch\"");
  EXPECT_EQ(seen(surface::SelectReading{"nl", "Dutch"}, "French"s), "\"nl\"");
  // Values are masked before they are compared and shown; the expectation is not. Texts that read
  // alike once masked say where they differ.
  EXPECT_EQ(seen(surface::TextReading{"pin 4711"}, "pin <secret:PIN>"s), "match \"pin <secret:PIN>\"");
  EXPECT_EQ(seen(surface::TextReading{"pin 4711"}, "pin 4711"s),
            "\"pin <secret:PIN>\"" + std::string(api::kExpectedHoldsSecretNote));
  EXPECT_EQ(seen(surface::TextReading{"anything"}, ""s, true), "match \"anything\"");
  EXPECT_EQ(seen(surface::TextReading{"a  b"}, "a b"s), "\"a b\"");
  EXPECT_EQ(seen(surface::TextReading{std::string(205, 'x')}, "y"s),
            "\"" + std::string(200, 'x') + "\u2026\"");
}

// A field that fills its maxlength is read as a text that may be cut. It was masked with the cut
// rules before the comparison, which took a code for a piece of a card or the head of a password:
// the check failed where the field shows what was expected. The comparison masks the secrets' exact
// forms where they stand whole, and nothing more; the value handed back and the message are masked
// with the cut rules, as what is shown.
TEST(ValueComparison, ComparesATextReadAsCutAsMaskedWhole) {
  using namespace std::string_literals;
  const api::SecretMask mask(std::map<std::string, std::string>{
      {"card", "4111111111111111"}, {"pw", "123456789"}, {"user", "testuser"}});
  const auto compare = [&](std::string text, api::TextEnd end, std::string expected, bool contains = false) {
    const surface::ValueComparison compared =
        surface::compare_value(surface::TextReading{std::move(text), end}, expected, contains, mask);
    return compared.matched ? "match " + json::write_compact(*compared.matched) : compared.observed;
  };
  for (const api::TextEnd end : {api::TextEnd::MayBeCut, api::TextEnd::Cut}) {
    SCOPED_TRACE(static_cast<int>(end));
    EXPECT_THAT(compare("111111", end, "111111"), ::testing::StartsWith("match "));
    EXPECT_THAT(compare("111111", end, "1111", true), ::testing::StartsWith("match "));
    EXPECT_EQ(compare("123456", end, "123456"), "match \"<secret:pw>\"");
    EXPECT_EQ(compare("code 123456", end, "code 12"), "\"code <secret:pw>\"");
  }
  EXPECT_EQ(compare("123456", api::TextEnd::Whole, "123456"), "match \"123456\"");
  // An expected text in another case than the secret's value holds no form that a check masks.
  EXPECT_EQ(compare("TestUser", api::TextEnd::Whole, "TestUser"), "match \"TestUser\"");
  EXPECT_EQ(compare("TestUser2", api::TextEnd::Whole, "TESTUSER2"),
            "\"<secret:user>2\"" + std::string(api::kDifferInsideSecretsNote));
}

TEST(ValueComparison, ShowsTheExpectationMaskedAndCut) {
  const api::SecretMask mask(std::map<std::string, std::string>{{"PIN", "4711"}});
  EXPECT_EQ(surface::expected_value_text(surface::ExpectedValue(true), mask), "true");
  EXPECT_EQ(surface::expected_value_text(surface::ExpectedValue(std::string("pin\t4711 ")), mask),
            "\"pin <secret:PIN>\"");
}

TEST(DesktopValue, TakesTheWorkersStateThenTheElementsValue) {
  desktop::protocol::Element box;
  box.role = "CheckBox";
  EXPECT_TRUE(surface::reads_desktop_checked_state(box, surface::ExpectedValue(std::string("x"))));
  desktop::protocol::Element field;
  field.role = "edit";
  EXPECT_FALSE(surface::reads_desktop_checked_state(field, surface::ExpectedValue(std::string("x"))));
  EXPECT_TRUE(surface::reads_desktop_checked_state(field, surface::ExpectedValue(true)));

  desktop::protocol::Acted acted;
  acted.checked = "true";
  EXPECT_EQ(surface::desktop_checked_state(acted, box), surface::ToggleState::True);
  acted.checked = "odd";
  EXPECT_EQ(surface::desktop_checked_state(acted, box), surface::ToggleState::Mixed);
  // A refusal (as for a selected radio button) or a failed request falls back to `value`.
  acted.refused = desktop::protocol::Refusal{};
  box.value = " Indeterminate ";
  EXPECT_EQ(surface::desktop_checked_state(acted, box), surface::ToggleState::Mixed);
  box.value = "FALSE";
  EXPECT_EQ(surface::desktop_checked_state(std::nullopt, box), surface::ToggleState::False);
  box.value = "on";
  EXPECT_EQ(surface::desktop_checked_state(std::nullopt, box), std::nullopt);
}

}  // namespace
}  // namespace tav::runner::checkpoints

/*
 * Checks how a loaded LocalTest becomes the input of a run, and how the command's choices become
 * run options. Text such as the time-out and the JSON browser section is parsed at this step, so
 * malformed values are refused here, before a run starts.
 */
#include "agent/local/local_run.h"

#include <gtest/gtest.h>

#include "base/json/value.h"

namespace tav::agent::local {
namespace {

using namespace std::chrono_literals;

// Two secrets are declared but only shop_password has a value, so one test covers both the
// resolved and the withheld case.
LocalTest shop_test() {
  LocalTest local;
  local.test.name = "shop";
  local.test.timeout = "1m30s";
  local.test.script = "app.step('x');";
  local.test.browser =
      json::parse(R"({"startUrl": "http://127.0.0.1:8731/", "allowHosts": ["api.test"]})").value();
  local.test.secrets = {{"PASSWORD", "shop_password"}, {"TOKEN", "missing_secret"}};
  local.secret_values = {{"shop_password", "hunter2"}};
  local.bounds = local_run_bounds();
  return local;
}

TEST(LocalRunInput, TheTestIsReadAsTheRunTakesIt) {
  auto input = local_run_input(shop_test());
  ASSERT_TRUE(input) << input.error().text();
  // 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(input.value().timeout, 90s);
  ASSERT_TRUE(input.value().browser);
  EXPECT_EQ(input.value().browser->start_url, "http://127.0.0.1:8731/");
  EXPECT_FALSE(input.value().desktop);
  // The result is keyed by the name the script uses: PASSWORD leads to shop_password, and that to
  // its value. TOKEN has no value, so it is left out here and listed as withheld instead.
  EXPECT_EQ(input.value().secrets, (std::map<std::string, std::string>{{"PASSWORD", "hunter2"}}));
  EXPECT_TRUE(input.value().withheld_secrets.contains("TOKEN"));
  EXPECT_EQ(input.value().limits.max_actions, local_run_bounds().max_actions);
}

TEST(LocalRunInput, SectionsAndTimeOutsThatDoNotReadAreRefused) {
  LocalTest bad_timeout = shop_test();
  bad_timeout.test.timeout = "soon";
  EXPECT_FALSE(local_run_input(bad_timeout));
  LocalTest bad_browser = shop_test();
  // The JSON itself is valid, but allowHosts is a number instead of a list, so the refusal comes
  // from reading the section and names it.
  bad_browser.test.browser = json::parse(R"({"allowHosts": 5})").value();
  auto refused = local_run_input(bad_browser);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("browser: ")) << refused.error().text();
}

TEST(LocalRunOptions, AnOutputDirectoryKeepsEverything) {
  // Without an output directory there is no place for evidence or downloads, so both stay unset.
  const auto plain = local_run_options(std::nullopt, std::nullopt);
  EXPECT_FALSE(plain.capture_always);
  EXPECT_FALSE(plain.trace_always);
  EXPECT_FALSE(plain.downloads_dir);
  EXPECT_FALSE(plain.evidence_sink);
  const auto full = local_run_options(std::filesystem::path("/tmp/out"), std::string("pay"));
  EXPECT_TRUE(full.capture_always);
  EXPECT_TRUE(full.trace_always);
  EXPECT_EQ(full.downloads_dir, std::filesystem::path("/tmp/out/downloads"));
  EXPECT_EQ(full.stop_after_step, "pay");
  EXPECT_TRUE(full.evidence_sink);
}

}  // namespace
}  // namespace tav::agent::local

/*
 * Pins the JSON text that enrolment requests and desktop statuses are written as, and which
 * enrolment answers are read or refused. The writing tests build a record and compare the complete
 * text, so the order of members and the choice between null and leaving a member out are part of
 * what is checked. The reading tests walk tables of bodies and look at the fields on success or at
 * a fragment of the error on failure. Round trips join the two directions.
 */
#include "agent/wire/enroll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/wire/wire_test_support.h"
#include "base/time/rfc3339.h"
#include "testing/result_matchers.h"

namespace tav::agent::wire {
namespace {

using ::tav::agent::testing::expect_round_trip;
using ::tav::agent::testing::RefusedCase;
using ::tav::agent::testing::uuid;
using ::tav::testing::FailsWith;
using ::testing::HasSubstr;

// Sets no message, which is why the text expected from it ends in a null message. The exact-text
// test below repeats these values, so a change here must be made there too.
BrowserStatus found_chromium() {
  return BrowserStatus{
      .available = true, .product = BrowserProduct::Chromium, .version = "120.0.6099.71", .concurrency = 2};
}

TEST(EnrollRequest, LeavesOutTheDesktopOfARunnerWithoutDesktopEngine) {
  // Enabled is left at its default, false. The desktop is then dropped as a whole, and its message
  // "no desktop" goes with it.
  const EnrollRequest request =
      build_enroll_request("host-1", found_chromium(), DesktopStatus{.message = "no desktop"});
  EXPECT_EQ(write_enroll_request(request),
            R"({"hostname":"host-1","os":"windows","arch":"x86_64","version":"1.0.0-rc.9",)"
            R"("browser":{"available":true,"product":"chromium","version":"120.0.6099.71","concurrency":2,)"
            R"("message":null}})");
}

TEST(EnrollRequest, CarriesAnEnabledDesktopThatIsNotAvailable) {
  // Being enabled is enough for the desktop to be written; available stays false and is written as
  // false.
  const DesktopStatus desktop{.enabled = true,
                              .user = "tester",
                              .state = SessionState::LoggedOff,
                              .apps = {"notepad"},
                              .message = "tester is not logged on"};
  // This browser has no product and no version, so both keys are left out, while available is
  // written although it is false.
  const EnrollRequest request =
      build_enroll_request("h", BrowserStatus{.concurrency = 1, .message = "chromium not found"}, desktop);
  EXPECT_EQ(write_enroll_request(request),
            R"({"hostname":"h","os":"windows","arch":"x86_64","version":"1.0.0-rc.9",)"
            R"("browser":{"available":false,"concurrency":1,"message":"chromium not found"},)"
            R"("desktop":{"enabled":true,"available":false,"user":"tester","state":"logged-off",)"
            R"("apps":["notepad"],"message":"tester is not logged on"}})");
}

// Two kinds of empty are told apart here: apps and message are written even when unset, as [] and
// null, while members such as user, session, app_names and screen disappear.
TEST(RunnerStatus, WritesEachMemberInItsPlaceAndLeavesOutWhatIsAbsent) {
  struct Case {
    const char* what;
    DesktopStatus status;
    const char* json;
  };
  // Times are written in UTC with their fraction kept: 10:00:00.25+01:00 becomes 09:00:00.25Z. The
  // holder's case_id goes under the key "case", and a holder without ids is written with kind and
  // name alone.
  const Case cases[] = {
      {"bare", DesktopStatus{}, R"({"enabled":false,"available":false,"apps":[],"message":null})"},
      {"full",
       DesktopStatus{
           .enabled = true,
           .available = true,
           .user = "tester",
           .session = 2,
           .state = SessionState::Active,
           .apps = {"*"},
           .app_names = {"SAP Logon"},
           .admin = true,
           .screen = Screen{.width = 1920, .height = 1080, .scale = 150},
           .holder = RunRef{.kind = RunKind::Case,
                            .name = "checkout",
                            .case_id = uuid("0190a7b2-0000-7000-8000-000000000001"),
                            .suite_run = uuid("0190a7b2-0000-7000-8000-000000000002")},
           .reconnected_at = time::parse_rfc3339("2026-03-01T10:00:00.25+01:00").value(),
       },
       R"({"enabled":true,"available":true,"user":"tester","session":2,"state":"active","apps":["*"],)"
       R"("app_names":["SAP Logon"],"admin":true,"screen":{"width":1920,"height":1080,"scale":150},)"
       R"("holder":{"kind":"case","name":"checkout","case":"0190a7b2-0000-7000-8000-000000000001",)"
       R"("suite_run":"0190a7b2-0000-7000-8000-000000000002"},"reconnected_at":"2026-03-01T09:00:00.25Z",)"
       R"("message":null})"},
      {"monitor holder",
       DesktopStatus{.state = SessionState::SecureDesktop,
                     .holder = RunRef{.kind = RunKind::Monitor, .name = "login"}},
       R"({"enabled":false,"available":false,"state":"secure-desktop","apps":[],)"
       R"("holder":{"kind":"monitor","name":"login"},"message":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json::write_compact(c.status), c.json);
    expect_round_trip(c.status);
  }
}

TEST(EnrollMessages, RoundTrip) {
  // The host name holds a letter outside ASCII, so the round trip covers such text as well.
  expect_round_trip(
      build_enroll_request("h\u00e9", found_chromium(), DesktopStatus{.enabled = true, .apps = {"a"}}));
  expect_round_trip(EnrollResponse{.instance_id = "i", .token = "t", .pending_approval = true});
}

TEST(EnrollResponse, ReadsTheObjectAndArrayForms) {
  struct Case {
    const char* body;
    const char* instance_id;
    const char* token;
    bool pending_approval;
  };
  // In the array form the positions are instance_id, token and pending_approval. Object members
  // may come in a different order, unknown ones are skipped with all they nest, and a missing
  // pending_approval reads as false in both forms.
  const Case cases[] = {
      {R"({"token":"t","instance_id":"i"})", "i", "t", false},
      {R"( {"instance_id":"i","token":"t","pending_approval":true} )", "i", "t", true},
      {R"({"instance_id":"i","extra":[1,{"a":null}],"more":{"x":[]},"token":"t"})", "i", "t", false},
      {R"(["i","t"])", "i", "t", false},
      {R"(["i","t",true])", "i", "t", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto response = read_enroll_response(c.body);
    // A failed assertion leaves the test at once, because the lines below need a value; the rows
    // after it are then not run.
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(response.value().instance_id, c.instance_id);
    EXPECT_EQ(response.value().token, c.token);
    EXPECT_EQ(response.value().pending_approval, c.pending_approval);
  }
}

TEST(EnrollResponse, RefusesWhatIsNotTheRecord) {
  // Missing and null differ: pending_approval may be left out, yet null is refused for it. An
  // array of one or of four elements has the wrong length, and text after the closing brace
  // refuses a record that is complete by itself.
  const RefusedCase cases[] = {
      {R"({"token":"t"})", "missing field `instance_id`"},
      {R"({"instance_id":"i","token":"t","token":"u"})", "duplicate field `token`"},
      {R"({"instance_id":"i","token":null})", "invalid type: null"},
      {R"({"instance_id":"i","token":"t","pending_approval":null})", "invalid type: null"},
      {R"({"instance_id":1,"token":"t"})", "invalid type: integer `1`"},
      // The runner token is a secret: its value is never shown.
      {R"({"instance_id":"i","token":123456})", "invalid type: integer, expected a string"},
      {R"(["i"])", "invalid length 1"},
      {R"(["i","t",false,1])", "invalid length 4"},
      {R"({"instance_id":"i","token":"t"} x)", "line 1 column"},
      {"", "line 1 column"},
      {"\"text\"", "expected struct EnrollResponse"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.body);
    // Only a fragment is compared, so the column number and the rest of the wording are left open.
    EXPECT_THAT(read_enroll_response(c.body), FailsWith(HasSubstr(c.message_part)));
  }
}

}  // namespace
}  // namespace tav::agent::wire

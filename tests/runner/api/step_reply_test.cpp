/*
 * Compares the compact JSON text of a step reply with an exact string, which pins key names,
 * alphabetical order and the treatment of absent members.
 */
#include "runner/api/step_reply.h"

#include <gtest/gtest.h>

#include "base/json/value.h"

namespace tav::runner::api {
namespace {

TEST(StepReply, WritesAbsentMembersAsNullExceptApp) {
  StepReply reply;
  reply.snapshot = "page\n";
  EXPECT_EQ(json::write_compact(step_reply_to_value(reply)),
            R"({"line":null,"message":null,"output":null,"result":"passed","screenshot":null,)"
            R"("snapshot":"page\n","title":"","url":""})");
}

TEST(StepReply, WritesEveryPresentMember) {
  // 4294967295 is the largest unsigned 32-bit value, so a signed 32-bit step would change it.
  StepReply reply{RunOutcome::Failed, "m", 4294967295u, "o", "http://x/", "T", "", "s", "iVBO"};
  EXPECT_EQ(json::write_compact(step_reply_to_value(reply)),
            R"({"app":"","line":4294967295,"message":"m","output":"o","result":"failed","screenshot":"iVBO",)"
            R"("snapshot":"s","title":"T","url":"http://x/"})");
}

}  // namespace
}  // namespace tav::runner::api

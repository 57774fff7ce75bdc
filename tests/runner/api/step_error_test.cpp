#include "runner/api/step_error.h"

#include <gtest/gtest.h>

namespace tav::runner::api {
namespace {

TEST(StepErrorText, IsTheMessageOrAborted) {
  EXPECT_EQ(StepError::fail("f").text(), "f");
  EXPECT_EQ(StepError::error("e").text(), "e");
  EXPECT_EQ(StepError::stopped().text(), "aborted");
}

}  // namespace
}  // namespace tav::runner::api

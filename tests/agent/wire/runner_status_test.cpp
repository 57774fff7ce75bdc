/*
 * Checks the text desktop_holder_label builds for a run: words chosen by its kind, then its name,
 * so a Manual run reads "manual run of Checkout" while Monitor and Case go without the "of".
 */
#include "agent/wire/runner_status.h"

#include <gtest/gtest.h>

namespace tav::agent::wire {
namespace {

TEST(DesktopHolderLabel, NamesTheKindThenTheRun) {
  struct Case {
    RunKind kind;
    const char* label;
  };
  const Case cases[] = {
      {RunKind::Monitor, "monitor Checkout"},    {RunKind::Manual, "manual run of Checkout"},
      {RunKind::Case, "case Checkout"},          {RunKind::Session, "exploration session of Checkout"},
      {RunKind::Trial, "trial run of Checkout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(desktop_holder_label(RunRef{.kind = c.kind, .name = "Checkout"}), c.label);
  }
}

}  // namespace
}  // namespace tav::agent::wire

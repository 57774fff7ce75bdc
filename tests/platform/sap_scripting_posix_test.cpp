// SAP GUI runs only on Windows.
#include <gtest/gtest.h>

#include "platform/sap_scripting.h"

namespace tav::platform {
namespace {

TEST(SapScriptingPosix, NeverFindsARunningSapGui) {
  EXPECT_EQ(system_sap_scripting()->running_sap_gui(), nullptr);
}

}  // namespace
}  // namespace tav::platform

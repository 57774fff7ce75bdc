#include "platform/places.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/text/utf8.h"

namespace tav::platform {
namespace {

TEST(Places, HostNameIsTheSystemsAsUtf8) {
  char expected[256] = {};
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  const std::string name = host_name();
  EXPECT_EQ(name, text::to_valid_utf8(expected));
  EXPECT_TRUE(text::is_valid_utf8(name));
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace tav::platform

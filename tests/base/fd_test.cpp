/*
 * Checks that a descriptor has one owner through move, release, reset and scope end, by asking the
 * system whether the number is still open, and pins the text made from system errors.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

namespace tav {
namespace {

// F_GETFD changes nothing and fails for a number that is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsOnceAndHandsItOnWhenReleased) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.is_valid());
    EXPECT_EQ(second.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd held(raw);
    EXPECT_EQ(held.release(), raw);
    EXPECT_FALSE(held.is_valid());
  }
  // After `release` the scope's end closed nothing, so `raw` has no owner until `reset` below
  // takes it over and closes the descriptor held before.
  EXPECT_TRUE(is_open(raw));
  UniqueFd replaced(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int before = replaced.get();
  replaced.reset(raw);
  EXPECT_FALSE(is_open(before));
  EXPECT_EQ(replaced.get(), raw);
}

TEST(OsErrorText, SystemTextWithTheNumberAndOtherCategoriesTheirOwnMessage) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::is_a_directory)), "Is a directory (os error 21)");
  // An error from outside the system's categories gets no "(os error N)" suffix.
  const std::error_code future_error = std::make_error_code(std::future_errc::no_state);
  EXPECT_EQ(os_error_text(future_error), future_error.message());
}

}  // namespace
}  // namespace tav

// A full disk for the length of one scope, POSIX only: a file-size limit on the whole test program
// (RLIMIT_FSIZE), under which a write past `bytes` fails with EFBIG, SIGXFSZ ignored meanwhile.
// Dropping it (or `lift`) puts the earlier limit and signal action back, so that no early return of
// a test leaves the limit on the rest of the program.
//
//   tav::testing::FileSizeLimit full(10'000);
//   ASSERT_TRUE(full.active());
//   spool.put(big);  // fails to write
//   full.lift();     // the disk has room again
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace tav::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &previous_limit_) != 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &previous_action_) != 0) return;
    struct rlimit small = previous_limit_;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
      ::sigaction(SIGXFSZ, &previous_action_, nullptr);
      return;
    }
    active_ = true;
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { lift(); }

  // True while the limit is on.
  bool active() const { return active_; }
  void lift() {
    if (!active_) return;
    active_ = false;
    ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
    ::sigaction(SIGXFSZ, &previous_action_, nullptr);
  }

 private:
  struct rlimit previous_limit_ {};
  struct sigaction previous_action_ {};
  bool active_ = false;
};

}  // namespace tav::testing

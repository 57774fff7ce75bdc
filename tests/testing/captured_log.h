// The log of one test, captured at debug level for the test to read: installed when the fixture
// member is made, taken out when it goes (after everything the fixture declares later, such as its
// runtime, has gone and logged its last lines).
//
//   tav::testing::CapturedLog log_;  // declared before the runtime
//   EXPECT_THAT(log_.text(), HasSubstr("enrolled"));
#pragma once

#include <memory>
#include <string>

#include "base/log/output.h"
#include "testing/memory_log_sink.h"

namespace tav::testing {

class CapturedLog {
 public:
  CapturedLog() { log::install_output(log::Filter::parse("debug").value(), sink_, log::Colour::None); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog() { log::uninstall_output_for_test(); }

  // Everything logged so far. Read under the sink's lock: the service's threads go on logging while
  // a test reads, and a stream read beside their writes read a buffer that a write had just freed.
  std::string text() const { return sink_->text(); }
  // Forgets what was logged so far.
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
};

}  // namespace tav::testing

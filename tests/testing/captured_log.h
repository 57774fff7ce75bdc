// The log of one test, captured at debug level for the test to read: installed when the fixture
// member is made, taken out when it goes (after everything the fixture declares later, such as its
// runtime, has gone and logged its last lines).
//
//   tav::testing::CapturedLog log_;  // declared before the runtime
//   EXPECT_THAT(log_.text(), HasSubstr("enrolled"));
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "base/log/output.h"

namespace tav::testing {

class CapturedLog {
 public:
  CapturedLog() {
    log::install_output(log::Filter::parse("debug").value(),
                        std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_), log::Colour::None);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog() { log::uninstall_output_for_test(); }

  // Everything logged so far.
  std::string text() const { return lines_.str(); }
  // Forgets what was logged so far.
  void clear() { lines_.str(""); }

 private:
  std::ostringstream lines_;
};

}  // namespace tav::testing

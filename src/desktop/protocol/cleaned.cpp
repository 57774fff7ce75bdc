#include "desktop/protocol/cleaned.h"

#include "base/json/value.h"
#include "desktop/protocol/answer.h"

namespace tav::desktop {

std::vector<std::string> left_after_cleanup(const json::Value& answer) {
  Result<Cleaned> report = decode_answer<Cleaned>(answer);
  if (!report) return {"the cleanup report could not be read: " + report.error().text()};
  return std::move(report).value().left;
}

std::vector<std::string> uac_failure_lines(std::vector<std::string> reasons) {
  for (std::string& reason : reasons) reason.insert(0, "the UAC prompt ");
  return reasons;
}

}  // namespace tav::desktop

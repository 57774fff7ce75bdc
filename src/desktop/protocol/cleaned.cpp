#include "desktop/protocol/cleaned.h"

#include "base/json/value.h"
#include "desktop/protocol/answer.h"

namespace tav::desktop {

std::vector<std::string> left_after_cleanup(const json::Value& answer) {
  Result<Cleaned> report = decode_answer<Cleaned>(answer);
  if (!report) return {"the cleanup report could not be read: " + report.error().text()};
  return std::move(report).value().left;
}

}  // namespace tav::desktop

#include "agent/wire/enroll.h"

#include <utility>

namespace tav::agent::wire {

EnrollRequest build_enroll_request(std::string hostname, BrowserStatus browser, DesktopStatus desktop) {
  EnrollRequest request;
  request.hostname = std::move(hostname);
  request.browser = std::move(browser);
  if (desktop.enabled) request.desktop = std::move(desktop);
  return request;
}

std::string write_enroll_request(const EnrollRequest& request) { return json::write_compact(request); }

Result<EnrollResponse> read_enroll_response(std::string_view body) {
  return json::read_text<EnrollResponse>(body);
}

}  // namespace tav::agent::wire

// SAP GUI element handles, search and text. The client never holds a COM object: `find` gives it
// a 32-bit handle (bit 31 set) under which the worker keeps only the component's scripting id, and
// each later request finds the component again with "FindById" in the session current then.
//
// API for the worker's dispatcher (one `SapHandleTable` in the worker state; all calls on the
// request thread):
//   find_sap_element(scripting, table, query)    `find` on the SAP path; none: search with UI Automation
//   sap_element_text(scripting, table, handle)   `read_text` of a SAP handle; none: read the screen
//   sap_window_text(scripting)                   `read_text` without an element; none: UI Automation
//   table.clear()                                on `open`, `start_app` and `close`
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/query.h"
#include "desktop/protocol/response.h"
#include "desktop/sap/sap_model.h"
#include "platform/sap_scripting.h"

namespace tav::desktop::sap {

// Handles kept at once; issuing one more forgets every earlier handle.
inline constexpr std::size_t kSapMaxHandles = 4096;

inline constexpr std::string_view kSapUnknownElement = "unknown SAP element; find it again";
inline constexpr std::string_view kSapSessionGone = "SAP GUI Scripting session is no longer available";
inline constexpr std::string_view kSapElementGone = "the SAP element is no longer there";

class SapHandleTable {
 public:
  // A new handle for the component's scripting id (also for an id that has one already).
  std::uint32_t issue(const SapComponent& component);
  // The scripting id under the handle; none when it was never issued or has been forgotten.
  const std::string* find(std::uint32_t handle) const;
  // Forgets every handle and starts the numbers again (on `open`, `start_app` and `close`).
  void clear();
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::uint32_t, std::string> ids_;
  protocol::HandleCounter counter_{protocol::HandleCounter::Kind::Sap};
};

// A handle resolved against the session current now.
struct SapLiveElement {
  SapComponent component;
  std::unique_ptr<platform::SapObject> object;
};

// Fails with kind "error" for an unknown handle, kind "fail" when SAP GUI or its session is gone
// or the component is no longer there.
Result<SapLiveElement, protocol::Failure> sap_element_by_handle(platform::SapScripting& scripting,
                                                                const SapHandleTable& table,
                                                                std::uint32_t handle);

// The SAP path of `find`: a full scripting id ("/app/…", "wnd[…", "/wnd[…") is tried directly
// first; otherwise, or when that does not match, the session's windows are searched. None when
// there is no session or nothing matches.
std::optional<protocol::Element> find_sap_element(platform::SapScripting& scripting, SapHandleTable& table,
                                                  const protocol::Query& query);

// The text of a SAP element: its trimmed text, else its trimmed tooltip; none when neither has
// one. A password field's content is never read: its text is empty.
Result<std::optional<std::string>, protocol::Failure> sap_element_text(platform::SapScripting& scripting,
                                                                       const SapHandleTable& table,
                                                                       std::uint32_t handle);

// The texts of the active window's components, one per line; none without a session or text.
std::optional<std::string> sap_window_text(platform::SapScripting& scripting);

}  // namespace tav::desktop::sap

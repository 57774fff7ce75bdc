// JavaScript dialogs: every dialog a page of the run opens is answered at once by the run's rule
// (`DialogAnswers`), noted in the capture and recorded in the dialog log, where waits find it.
// The answer always follows the rule in force when the dialog opened, and the dialog is recorded
// before the answer leaves, so a wait never misses a dialog the page already saw answered.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/input.h"
#include "runner/page/event_log.h"

namespace tav::runner::cdp {
class CdpConnection;
struct CdpEvent;
}  // namespace tav::runner::cdp

namespace tav::runner::page {

class PageState;

// The capture line of an answered dialog: its type, its message quoted (left out when empty), and
// "accepted" or "dismissed"; an accepted prompt answered with a text ends with " with " and that
// text quoted.
std::string dialog_line(const DialogEvent& dialog, const std::optional<std::string>& prompt_text);

// What a dialog wait gives the script: {"answer", "message", "type"}.
json::Value dialog_result(const DialogEvent& dialog, std::string message);
// The summary for the step's record: the result's members, and "with_text": true when set.
json::Value dialog_summary(const DialogEvent& dialog, std::string message);

// Handles "Page.javascriptDialogOpening" of the page whose state is `page`: answers it by the rule
// (on the event's session, from a task of its own, the outcome dropped), notes and records it.
void on_dialog_opening(const std::shared_ptr<cdp::CdpConnection>& connection, PageEvents& events,
                       const cdp::CdpEvent& event, const PageState& page);

}  // namespace tav::runner::page

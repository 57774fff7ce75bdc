#include "runner/page/dialogs.h"

#include "base/json/members.h"
#include "base/text/quote.h"
#include "runner/api/evidence_text.h"
#include "runner/cdp/connection.h"
#include "runner/page/page_state.h"

namespace tav::runner::page {

std::string dialog_line(const DialogEvent& dialog, const std::optional<std::string>& prompt_text) {
  std::string line = dialog.type;
  if (!dialog.message.empty()) line += " " + text::quoted(dialog.message);
  line += dialog.accepted ? " accepted" : " dismissed";
  if (dialog.accepted && dialog.type == "prompt" && prompt_text)
    line += " with " + text::quoted(*prompt_text);
  return line;
}

json::Value dialog_result(const DialogEvent& dialog, std::string message) {
  return json::Value{{"answer", dialog.accepted ? "accepted" : "dismissed"},
                     {"message", std::move(message)},
                     {"type", dialog.type}};
}

json::Value dialog_summary(const DialogEvent& dialog, std::string message) {
  auto summary = dialog_result(dialog, std::move(message));
  if (dialog.with_text) summary["with_text"] = true;
  return summary;
}

void on_dialog_opening(const std::shared_ptr<cdp::CdpConnection>& connection, PageEvents& events,
                       const cdp::CdpEvent& event, const PageState& page) {
  const DialogAnswers rule = get_dialog_answers(events);
  const std::string type = json::text_or_empty(event.params, "type");
  // Masked before it is clipped or quoted: either would leave a secret in it where no mask finds it.
  // The page's renderer cuts a long message, and a secret across its cut leaves its head at the end.
  const std::string raw_message = json::text_or_empty(event.params, "message");
  const std::string message = api::clip_text(
      page.secrets().mask(raw_message, api::end_at_limit(raw_message, api::kDialogMessageChars)));
  json::Value answer{{"accept", rule.accept}};
  std::optional<std::string> prompt_text;
  if (type == "prompt" && rule.accept) {
    prompt_text = rule.text ? *rule.text : json::text_or_empty(event.params, "defaultPrompt");
    answer["promptText"] = *prompt_text;
  }
  DialogEvent dialog{.type = type,
                     .message = message,
                     .page = page.index(),
                     .accepted = rule.accept,
                     .with_text = type == "prompt" && rule.accept && rule.text.has_value()};
  if (page.capture()) {
    const std::optional<std::uint64_t> record_page =
        page.index() == 0 ? std::nullopt : std::optional<std::uint64_t>(page.index());
    page.capture()->lock()->add_console_record(record_page, capture::ConsoleLevel::Info,
                                               dialog_line(dialog, prompt_text), "dialog");
  }
  record_dialog(events, std::move(dialog));
  // The browser's answer is awaited by nobody: the page event loop must go on with the next event.
  connection->send_nowait(event.session_id, "Page.handleJavaScriptDialog", answer);
}

}  // namespace tav::runner::page

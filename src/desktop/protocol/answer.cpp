/*
 * Converts answer records to and from JSON through the generic record reader and writer, and fixes
 * here the set of types for which that is compiled.
 */
#include "desktop/protocol/answer.h"

#include <optional>
#include <vector>

#include "base/json/value.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/cleaned.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/node.h"
#include "desktop/protocol/readiness.h"
#include "desktop/protocol/session.h"

namespace tav::desktop::protocol {

template <typename T>
json::Value encode_answer(const T& record) {
  return json::to_value(record);
}

template <typename T>
Result<T> decode_answer(const json::Value& ok) {
  auto record = json::read_value<T>(ok);
  // Only the text of the reader's error is carried over, into a new Error.
  if (!record) return Error(record.error().text());
  return std::move(record).value();
}

// The header merely declares the templates, so a type used elsewhere needs its line below or the
// program fails to link. A type with a comma outside parentheses, such as a map, would be split
// into two macro arguments.
#define TAV_DESKTOP_ANSWER(T)                             \
  template json::Value encode_answer<T>(const T& record); \
  template Result<T> decode_answer<T>(const json::Value& ok)

TAV_DESKTOP_ANSWER(Rect);
TAV_DESKTOP_ANSWER(Window);
TAV_DESKTOP_ANSWER(App);
TAV_DESKTOP_ANSWER(Element);
TAV_DESKTOP_ANSWER(std::optional<Element>);
TAV_DESKTOP_ANSWER(std::vector<App>);
TAV_DESKTOP_ANSWER(std::vector<Window>);
TAV_DESKTOP_ANSWER(Hello);
TAV_DESKTOP_ANSWER(Screen);
TAV_DESKTOP_ANSWER(DesktopNow);
TAV_DESKTOP_ANSWER(Usable);
TAV_DESKTOP_ANSWER(Interrupt);
TAV_DESKTOP_ANSWER(Interruption);
TAV_DESKTOP_ANSWER(Watched);
TAV_DESKTOP_ANSWER(Image);
TAV_DESKTOP_ANSWER(TableData);
TAV_DESKTOP_ANSWER(Acted);
TAV_DESKTOP_ANSWER(Readiness);
TAV_DESKTOP_ANSWER(Refusal);
TAV_DESKTOP_ANSWER(Cleaned);
TAV_DESKTOP_ANSWER(Node);

#undef TAV_DESKTOP_ANSWER

}  // namespace tav::desktop::protocol

// Answer values: the worker turns the record of an answer into the JSON value of `ok`, and the
// runner decodes `ok` into the record its request expects.
//
//   encode_answer(element)               -> the value, objects sorted by member name
//   decode_answer<Element>(ok)           -> Result<Element>
//   decode_answer<std::optional<Element>>(ok)   the answer to `find`: null is none
//   decode_answer<std::vector<App>>(ok)         the answers to `apps` and `windows`: an array
//
// Available for the protocol's answer records: Rect, Window, App, Element, Hello, Screen,
// DesktopNow, Usable, Interrupt, Interruption, Watched, Image, TableData, Acted, Readiness,
// Refusal, Cleaned and Node, plus std::optional<Element>, std::vector<App> and
// std::vector<Window>. A failure's text is the reader's error, with the path of the failing place
// in front when it is not the value itself ("bounds.width: invalid value: …"); the runner puts its
// "unexpected answer: " before it.
#pragma once

#include "base/error.h"
#include "base/json/input.h"

namespace tav::desktop::protocol {

template <typename T>
json::Value encode_answer(const T& record);

template <typename T>
Result<T> decode_answer(const json::Value& ok);

}  // namespace tav::desktop::protocol

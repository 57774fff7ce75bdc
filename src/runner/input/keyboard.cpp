/*
 * Turns key definitions into DevTools key events and sends them one at a time. The chord entry
 * parses its text first and then hands over to the press, which works out the modifier mask for
 * each event and sends it through the single-event sender. Nothing is kept between calls: the mask
 * and the list of held modifier keys live only in the running press.
 */
#include "runner/input/keyboard.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json/value.h"
#include "base/text/quote.h"

namespace tav::runner::input {

std::string_view key_event_type_name(KeyEventType type) {
  switch (type) {
    case KeyEventType::RawKeyDown:
      return "rawKeyDown";
    case KeyEventType::KeyDown:
      return "keyDown";
    case KeyEventType::KeyUp:
      return "keyUp";
  }
  // Reached only by a value outside the three enumerators, since the switch has no default.
  return "keyUp";
}

// The mask comes from `modifiers`, not from `key.modifiers`, because a press sends the same
// modifier key with different masks on its way down and up.
json::Value key_event_params(KeyEventType type, const KeyDefinition& key, std::uint32_t modifiers) {
  json::Value params = json::Value::object();
  params["type"] = key_event_type_name(type);
  params["key"] = key.key;
  params["code"] = key.code;
  params["windowsVirtualKeyCode"] = key.windows_virtual_key_code;
  params["modifiers"] = modifiers;
  // A raw key-down or a key-up drops the text even when the key has one, so a character is typed
  // once per press.
  if (type == KeyEventType::KeyDown && key.text) {
    params["text"] = *key.text;
    params["unmodifiedText"] = *key.text;
  }
  // Matched by code, so a modifier pressed as a key of its own ("shift") gets the location as
  // well.
  if (key.code == "ShiftLeft" || key.code == "ControlLeft" || key.code == "AltLeft" ||
      key.code == "MetaLeft") {
    params["location"] = 1;
  }
  return params;
}

boost::asio::awaitable<api::StepResult<void>> send_key_event(const page::Page& page, KeyEventType type,
                                                             const KeyDefinition& key,
                                                             std::uint32_t modifiers) {
  auto answer =
      co_await page::page_call(page, "Input.dispatchKeyEvent", key_event_params(type, key, modifiers));
  if (!answer) co_return answer.error();
  co_return ok();
}

boost::asio::awaitable<api::StepResult<void>> press_key(const page::Page& page, const KeyDefinition& key,
                                                        bool press_modifiers) {
  // Holds the modifiers whose key-down went through, in press order; each entry's `modifiers` is
  // its own single bit, which the release loop clears from the mask.
  std::vector<KeyDefinition> pressed;
  std::uint32_t held = 0;
  if (press_modifiers) {
    for (const ModifierKey& modifier : kModifierKeys) {
      if ((key.modifiers & modifier.bit) == 0) continue;
      // The bit is set before sending, so a modifier's own key-down already reports it: for
      // ctrl+shift the masks are 2, then 10.
      held |= modifier.bit;
      KeyDefinition modifier_key{.key = std::string(modifier.key),
                                 .code = std::string(modifier.code),
                                 .text = std::nullopt,
                                 .windows_virtual_key_code = modifier.windows_virtual_key_code,
                                 .modifiers = modifier.bit};
      auto sent = co_await send_key_event(page, KeyEventType::RawKeyDown, modifier_key, held);
      if (!sent) co_return sent.error();
      pressed.push_back(std::move(modifier_key));
    }
  }
  // A key without text goes down raw, as a "keyDown" is what carries a character to insert.
  const KeyEventType down = key.text ? KeyEventType::KeyDown : KeyEventType::RawKeyDown;
  // The full chord mask is sent here even without `press_modifiers`; the page then sees the flags
  // but no events for the modifier keys.
  if (auto sent = co_await send_key_event(page, down, key, key.modifiers); !sent) co_return sent.error();
  if (auto sent = co_await send_key_event(page, KeyEventType::KeyUp, key, key.modifiers); !sent) {
    co_return sent.error();
  }
  // Released in reverse order, each bit cleared before its key-up: ctrl+shift goes from 10 to 2
  // (Shift up), then to 0 (Control up).
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    held &= ~it->modifiers;
    if (auto sent = co_await send_key_event(page, KeyEventType::KeyUp, *it, held); !sent)
      co_return sent.error();
  }
  co_return ok();
}

boost::asio::awaitable<api::StepResult<void>> press_key_chord(const page::Page& page,
                                                              std::string_view chord) {
  auto key = parse_key_chord(chord);
  if (!key) co_return api::StepError::error(fmt::format("unknown key {}", text::quoted(chord)));
  co_return co_await press_key(page, *key, true);
}

}  // namespace tav::runner::input

// Pressing keys on a page: every key event is one `Input.dispatchKeyEvent`, each awaited before the
// next, with the modifier keys of a chord pressed before the key and released after it, as a real
// keyboard sends them.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "runner/api/step_error.h"
#include "runner/input/keys.h"
#include "runner/page/page.h"

namespace tav::runner::input {

enum class KeyEventType { RawKeyDown, KeyDown, KeyUp };

// The DevTools name of the event type: "rawKeyDown", "keyDown" or "keyUp".
std::string_view key_event_type_name(KeyEventType type);

// The parameters of one key event (text only on "keyDown", location 1 on the left modifier keys).
json::Value key_event_params(KeyEventType type, const KeyDefinition& key, std::uint32_t modifiers);

boost::asio::awaitable<api::StepResult<void>> send_key_event(const page::Page& page, KeyEventType type,
                                                             const KeyDefinition& key,
                                                             std::uint32_t modifiers);

// Presses `key`, with its modifier keys around it when `press_modifiers`. The first failed event
// ends the press: keys already down stay down in the page.
boost::asio::awaitable<api::StepResult<void>> press_key(const page::Page& page, const KeyDefinition& key,
                                                        bool press_modifiers);

// Presses the chord ("Enter", "ctrl+a"); an unreadable chord is the error `unknown key "<chord>"`
// and sends nothing.
boost::asio::awaitable<api::StepResult<void>> press_key_chord(const page::Page& page, std::string_view chord);

}  // namespace tav::runner::input

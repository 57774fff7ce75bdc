/*
 * Replaces or clears the note of one held case under the list's mutex, and signals waiters after
 * the mutex is released.
 */
#include "agent/explore/held_case_notes.h"

#include <utility>

#include "base/log/output.h"
#include "base/text/utf8.h"

namespace tav::agent {

void set_held_case_note(HeldCaseList& list, const Uuid& case_id, std::uint32_t attempt, std::string_view test,
                        std::optional<std::string> note) {
  if (note) note = std::string(text::clip_chars(*note, kMaxHeldNoteChars));
  {
    std::lock_guard guard(list.mutex);
    const auto found = list.held.find(case_id);
    // Both sides are optional, so clearing a note that is already absent also returns here,
    // without a signal.
    if (found == list.held.end() || found->second.attempt != attempt || found->second.note == note) return;
    if (note) {
      log::logger("tavolin_agent::cases").info("case {} case={} test={}", *note, case_id.to_string(), test);
    }
    found->second.note = std::move(note);
  }
  list.changed.notify();
}

}  // namespace tav::agent

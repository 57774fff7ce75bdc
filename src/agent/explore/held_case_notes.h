// The note of a held case: why a case the runner holds is not moving on (it waits for the
// desktop), as the server sees it in the held-case list. The cases state embeds `HeldCaseList`;
// its one writer of notes is `set_held_case_note`.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/wire/case_poll.h"
#include "base/async/notify.h"
#include "base/uuid.h"

namespace tav::agent {

struct HeldCaseList {
  std::mutex mutex;
  std::map<Uuid, HeldCase> held;  // by case id
  // Signalled after the list changed, outside the lock.
  async::Notify changed;
};

// Sets (or with none, clears) the note of the held case `case_id` at `attempt`: cut to 256
// characters first; a case not held, or held at another attempt, and a note equal to the stored
// one change nothing. A new note is logged ("case <note>"); a change signals `changed` once.
void set_held_case_note(HeldCaseList& list, const Uuid& case_id, std::uint32_t attempt, std::string_view test,
                        std::optional<std::string> note);

}  // namespace tav::agent

// The arguments of the two calls that only browser tests make about files and dialogs:
// `app.upload`'s files and `app.answerDialogs`' answer; and the dialog rule's reset when the
// cleanup phase begins.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"
#include "runner/page/downloads.h"

namespace tav::runner::calls {

// The most bytes the files that one upload call makes from text or base64 may hold together.
inline constexpr std::size_t kMaxMadeUploadBytes = 1 << 20;

// The files argument of `app.upload` (null when left out): a name of the test's files, an object
// { name, text } or { name, base64 } that the script makes, or an array of them ([] clears the
// input). Names must differ; the made files hold at most 1 MiB together. Changes nothing.
api::StepResult<std::vector<page::UploadFile>> parse_upload_files(const RunState& state,
                                                                  const json::Value& files);

// One made file: { name, text } or { name, base64 }; the name passes the test's file-name rules.
api::StepResult<page::UploadFile> read_upload_entry(const json::Value& entry);

// The answer argument of `app.answerDialogs`: { accept } with an optional prompt `text`. Sets the
// page's dialog rule and the call's traced argument ({ accept }, never the text). Browser tests
// only; a refusal changes nothing.
api::StepResult<void> parse_dialog_answers(RunState& state, const json::Value& answer);

// Dialogs are accepted without text again (browser runs); called when the cleanup phase begins.
void reset_dialog_answers(RunState& state);

}  // namespace tav::runner::calls

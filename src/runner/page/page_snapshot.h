// The accessibility tree of a whole page: the page's own tree with the trees of its child frames
// hung under the frame elements that own them.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/page/page.h"

namespace tav::runner::page {

// How long the separate read of one frame's tree may take; a frame that takes longer adds nothing.
inline constexpr auto kFrameTreeReadBound = std::chrono::seconds(5);
// The snapshot's own bound on what it asks beside the trees: the fields whose maxlength it asks for
// are described by this long after the snapshot began, or not at all (a field not described counts
// as one that may have cut its value). A page that held the trees' reads that long adds no wait.
inline constexpr auto kSnapshotReadBound = kFrameTreeReadBound;

// Whom a snapshot is for. The run keeps its snapshots (as evidence, in what a person exploring is
// shown) masked with every form of the secrets and the labels of each masked name; the script reads
// its own with the exact forms of the secrets masked only, as it reads every other text.
enum class SnapshotFor { Keeping, Script };

// The page's snapshot (runner/page/ax_snapshot.h). Its child frames are read side by side, each
// within `kFrameTreeReadBound`, at most `kMaxSearchableFrames` of them (those selectors search); a
// frame whose read fails or takes too long, or that is past the cap, adds nothing. Each document is
// read from its root down as far as the snapshot keeps it (`AxTreeReading`) when it is large, or
// whole when it is small, when that reading fails or costs more calls than the whole tree would, or,
// for a snapshot the run keeps in a run with secrets, when the document cannot be measured. There
// the browser also names each element that may take its name from a label elsewhere (whose mask
// the label's texts follow), beside the reading; a document of more such elements than a few
// hundred, or whose names fail or come late, is read whole. When the page masks secrets, the browser
// describes the typed fields whose value's end holds the head of one (at most `kAxAskedFields`, within
// `kSnapshotReadBound` of the snapshot's start), so that only a field that can have cut its value at its
// maxlength has it masked as cut, as is every field into which the run typed a secret
// (runner/page/secret_fields.h). Fails only when the page's own tree cannot be read ("browser: …").
boost::asio::awaitable<api::StepResult<json::Value>> page_snapshot(const Page& page,
                                                                   SnapshotFor use = SnapshotFor::Keeping);

// The same with every document read whole: the snapshot that every other reading must equal.
boost::asio::awaitable<api::StepResult<json::Value>> page_snapshot_read_whole_for_test(
    const Page& page, SnapshotFor use = SnapshotFor::Keeping);

// The measure of the page's own document by which a snapshot for `use` chooses how to read it, taken
// alone; false when it failed or came late. For the benches that weigh what it costs.
boost::asio::awaitable<bool> measure_page_document_for_test(const Page& page,
                                                            SnapshotFor use = SnapshotFor::Keeping);

}  // namespace tav::runner::page

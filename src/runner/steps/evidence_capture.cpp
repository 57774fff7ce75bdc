#include "runner/steps/internal/evidence_capture.h"

#include <utility>

#include <fmt/format.h>

#include "base/async/timeout.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/api/evidence_text.h"
#include "runner/calls/deadlines.h"
#include "runner/calls/evidence_budget.h"
#include "runner/steps/internal/step_surface.h"

namespace tav::runner::steps::internal {
namespace {

std::string_view picture_subject(const calls::RunContext& run) {
  return run.surface->is_browser() ? "the page's screenshot" : "the desktop's screenshot";
}

std::string_view tree_subject(const calls::RunContext& run) {
  return run.surface->is_browser() ? "the page's accessibility tree" : "the desktop's element tree";
}

// Why a capture of `subject` that did not come by its bound is missing.
std::string late_reason(std::string_view subject, const CaptureBound& bound) {
  if (bound.run_end) return "the run's time was up";
  return fmt::format("{} took longer than {} s", subject, bound.named.count());
}

// Why a capture of `subject` that failed with `error` is missing: the target gone under the run, the
// run ended, or the failure's own text.
std::string failed_reason(const calls::RunContext& run, std::string_view subject,
                          const api::StepError& error) {
  if (run.surface->gone())
    return run.surface->is_browser() ? "the page had closed" : "the desktop worker had stopped";
  if (error.kind() == api::StepError::Kind::Stopped) return "the run had ended";
  return fmt::format("{} failed: {}", subject, error.message());
}

// One screenshot by `bound`: its bytes, or why none came.
boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> screenshot_by(
    const calls::RunContext& run, surface::ScreenshotFormat format, const CaptureBound& bound,
    std::string& missing) {
  auto taken = co_await async::with_deadline(*run.clock, run.surface->screenshot(format), bound.until);
  if (!taken) {
    missing = late_reason(picture_subject(run), bound);
    co_return std::nullopt;
  }
  if (!taken.value()) {
    missing = failed_reason(run, picture_subject(run), taken.value().error());
    co_return std::nullopt;
  }
  co_return std::move(taken.value()).value();
}

boost::asio::awaitable<api::StepResult<json::Value>> tree_snapshot(const surface::RunSurface& surface) {
  auto tree = co_await surface.snapshot(page::SnapshotFor::Keeping);
  if (!tree) co_return tree.error();
  json::Value location = co_await surface.location();
  if (!location.is_object()) location = json::Value::object();
  json::Value root = std::move(tree).value();
  // A page's document is named after its title, which the location holds: the title is stored once.
  if (root.is_object() && json::text_or_empty(root, "role") == "RootWebArea") root.erase("name");
  location["tree"] = std::move(root);
  co_return location;
}

std::string picture_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

CaptureBound capture_bound(const calls::RunContext& run, std::chrono::seconds limit) {
  const auto allowed = calls::capture_limit(run, limit);
  return CaptureBound{
      .until = run.clock->monotonic_now() + allowed, .named = limit, .run_end = allowed < limit};
}

boost::asio::awaitable<StepPicture> capture_picture(const calls::RunState& state, CaptureBound bound,
                                                    std::optional<std::chrono::seconds> jpeg_limit) {
  StepPicture picture;
  auto png = co_await screenshot_by(state, surface::ScreenshotFormat::png(), bound, picture.missing);
  if (!png) co_return picture;
  if (calls::evidence_fits(state, png->size())) {
    picture.bytes = std::move(png);
    co_return picture;
  }
  // Refused by the budget: a smaller picture may fit.
  picture.taken = true;
  const CaptureBound jpeg_bound = jpeg_limit ? capture_bound(state, *jpeg_limit) : bound;
  std::string jpeg_missing;
  auto jpeg = co_await screenshot_by(state, surface::ScreenshotFormat::jpeg(kFallbackJpegQuality), jpeg_bound,
                                     jpeg_missing);
  picture.missing = calls::budget_reason(state);
  if (!jpeg) {
    picture.missing += ", and its JPEG did not come: " + jpeg_missing;
    co_return picture;
  }
  picture.bytes = std::move(jpeg);
  picture.jpeg = true;
  co_return picture;
}

boost::asio::awaitable<StepSnapshot> capture_snapshot(const calls::RunContext& run, CaptureBound bound) {
  StepSnapshot snapshot;
  auto taken = co_await async::with_deadline(*run.clock, tree_snapshot(*run.surface), bound.until);
  if (!taken) {
    snapshot.missing = late_reason(tree_subject(run), bound);
  } else if (!taken.value()) {
    snapshot.missing = failed_reason(run, tree_subject(run), taken.value().error());
  } else {
    snapshot.document = std::move(taken.value()).value();
  }
  co_return snapshot;
}

void keep_picture(calls::RunState& state, std::uint64_t step, std::optional<std::string_view> label,
                  StepPicture picture) {
  const calls::MissingEvidence missing{.what = "screenshot", .label = label, .step = step};
  if (!picture.bytes) {
    calls::MissingEvidence told = missing;
    told.taken = picture.taken;
    told.reason = std::move(picture.missing);
    calls::note_missing_evidence(state, told);
    return;
  }
  std::string name = calls::evidence_part_name(state, step, label, picture.jpeg ? "jpg" : "png");
  if (calls::push_evidence(state, step, std::move(name), api::EvidenceKind::Screenshot,
                           picture.jpeg ? "image/jpeg" : "image/png", picture_text(*picture.bytes))) {
    return;
  }
  calls::MissingEvidence told = missing;
  told.taken = true;
  told.reason = calls::budget_reason(state);
  calls::note_missing_evidence(state, told);
}

void keep_snapshot(calls::RunState& state, std::uint64_t step, std::optional<std::string_view> label,
                   StepSnapshot snapshot) {
  calls::MissingEvidence missing{.what = "snapshot", .label = label, .step = step};
  if (!snapshot.document) {
    missing.reason = std::move(snapshot.missing);
    calls::note_missing_evidence(state, missing);
    return;
  }
  // Masked as a tree: once written, a secret with a quote or a backslash is escaped past the mask.
  // A page's titles and the accessibility tree's texts come cut by the page or the browser, and
  // are masked as such.
  json::Value masked = std::move(*snapshot.document);
  if (state.browser != nullptr) {
    state.secret_mask().mask_page_location(masked, surface::kTitleReadChars);
  } else {
    state.secret_mask().mask_value(masked);
  }
  // Titles are cut as the run's other texts are (after the mask, so that no head of a secret is
  // left): a page may set one of many megabytes.
  const auto clip_title = [](json::Value& place) {
    if (auto* title = json::find_member(place, "title"); title != nullptr && title->is_string()) {
      *title = api::clip_text(title->get_ref<const std::string&>());
    }
  };
  clip_title(masked);
  if (auto* pages = json::find_member(masked, "pages"); pages != nullptr && pages->is_array()) {
    for (json::Value& page : *pages) clip_title(page);
  }
  std::string text = json::write_pretty(masked);
  std::string name = calls::evidence_part_name(state, step, label, "snapshot.json");
  if (calls::push_evidence(state, step, std::move(name), api::EvidenceKind::Snapshot, "application/json",
                           std::move(text))) {
    return;
  }
  missing.taken = true;
  missing.reason = calls::budget_reason(state);
  calls::note_missing_evidence(state, missing);
}

}  // namespace tav::runner::steps::internal

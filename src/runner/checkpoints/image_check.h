// The pieces of `expectImage` that need no surface: its baseline, read once per call from the
// test's files and decoded; its `threshold` and `ignoreRegions`; and the verdict on one screenshot,
// with the texts of a mismatch.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/image/compare.h"
#include "runner/image/png.h"
#include "spec/objects/value_forms.h"

namespace tav::runner::checkpoints {

// The largest mismatch ratio that passes when the script gives none.
inline constexpr double kDefaultMismatchThreshold = 0.01;

struct ImageBaseline {
  // The file name as the script gave it.
  std::string name;
  image::RgbaImage image;
};

struct ImageOptions {
  double threshold = kDefaultMismatchThreshold;
  std::vector<image::PixelRect> ignore;
};

// The baseline named by `file` (a JSON string naming one of `files`), decoded. Refuses a name that
// is not a text or only white space, a name that is not one of the files, and a file that does not
// decode, naming the file.
api::StepResult<ImageBaseline> read_image_baseline(const json::Value& file,
                                                   const std::map<std::string, spec::FileContent>& files);

// `threshold` (a number in [0, 1]) and `ignoreRegions` of options already checked for unknown names.
api::StepResult<ImageOptions> read_image_options(const json::Value& options);

// The pass details { mismatchRatio, mismatchedPixels, totalPixels } when `actual` matches the
// baseline within the threshold, else the attempt's failure text.
Result<json::Value> judge_image(const image::RgbaImage& actual, const ImageBaseline& baseline,
                                const ImageOptions& options);

}  // namespace tav::runner::checkpoints

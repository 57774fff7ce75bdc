/*
 * Splits `expectImage` into steps that need no surface: the two readers turn the script's values
 * into a baseline and options, and `judge_image` then weighs one screenshot against them. The
 * readers answer a `StepError::error`, because the call itself was wrong, while the judge answers
 * a plain failure text. No state is kept here, so one baseline and one set of options can serve
 * many screenshots.
 */
#include "runner/checkpoints/image_check.h"

#include <cmath>

#include <fmt/format.h>

#include "base/text/number.h"
#include "base/text/unicode.h"
#include "runner/checkpoints/options.h"
#include "spec/rules/file_content.h"

namespace tav::runner::checkpoints {

api::StepResult<ImageBaseline> read_image_baseline(const json::Value& file,
                                                   const std::map<std::string, spec::FileContent>& files) {
  // The trimmed copy serves only the blank test. The type test comes first, so `get_ref` is
  // reached only for a string.
  if (!file.is_string() || text::trim_white_space(file.get_ref<const std::string&>()).empty()) {
    return api::StepError::error("expectImage needs a baseline PNG file name from [spec.files]");
  }
  // The name is looked up as written: blanks around it are part of it.
  const std::string& name = file.get_ref<const std::string&>();
  const auto entry = files.find(name);
  if (entry == files.end())
    return api::StepError::error(fmt::format("{} is not one of the test's files", name));
  auto bytes = spec::file_content_bytes(entry->second);
  if (!bytes) return api::StepError::error(fmt::format("{}: {}", name, bytes.error().text()));
  auto image = image::decode_png(bytes.value());
  if (!image) return api::StepError::error(fmt::format("{}: {}", name, image.error().text()));
  // The name travels with the picture, so that the judge can name the file in its messages.
  return ImageBaseline{name, std::move(image).value()};
}

api::StepResult<ImageOptions> read_image_options(const json::Value& options) {
  ImageOptions read;
  const auto threshold = options.find("threshold");
  if (threshold != options.end() && !threshold->is_null()) {
    // The -1 only stands in for a value that is not a number. NaN needs its own test because it is
    // neither below 0 nor above 1, so the two range tests alone would accept it.
    const double value = threshold->is_number() ? threshold->get<double>() : -1;
    if (!threshold->is_number() || std::isnan(value) || value < 0 || value > 1) {
      return api::StepError::error("expectImage: threshold must be a number in [0, 1]");
    }
    read.threshold = value + 0.0;  // negative zero counts as zero
  }
  const auto regions = options.find("ignoreRegions");
  if (regions != options.end() && !regions->is_null()) {
    TAV_TRY(read.ignore, read_ignore_regions(*regions));
  }
  return read;
}

Result<json::Value> judge_image(const image::RgbaImage& actual, const ImageBaseline& baseline,
                                const ImageOptions& options) {
  auto compared = image::compare_images(actual, baseline.image, options.ignore);
  if (!compared) {
    return make_error("image comparison against {} failed: {}", baseline.name, compared.error().text());
  }
  const image::ImageComparison& comparison = compared.value();
  // A ratio equal to the threshold passes, so a threshold of 0 accepts only a ratio of 0. The text
  // rounds to four decimals: 0.01004 against 0.01 prints as 0.0100 on both sides, and the pixel
  // counts then show the difference.
  if (comparison.mismatch_ratio > options.threshold) {
    return make_error("image mismatch against {}: {:.4f} ({}/{} pixels) exceeds threshold {:.4f}",
                      baseline.name, comparison.mismatch_ratio, comparison.mismatched_pixels,
                      comparison.total_pixels, options.threshold);
  }
  json::Value details = json::Value::object();
  details["mismatchRatio"] = comparison.mismatch_ratio;
  details["mismatchedPixels"] = comparison.mismatched_pixels;
  details["totalPixels"] = comparison.total_pixels;
  return details;
}

}  // namespace tav::runner::checkpoints

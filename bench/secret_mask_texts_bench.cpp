// What the secret mask costs and marks in the texts that a run sees, as opposed to its secrets'
// lengths (secret_mask_bench):
// - a page that fills its texts with "<secret:" (three logged texts of 100,000 openings and one ">",
//   800 KB each, each read 5 times and fetched 3 times), with one secret and with 50 secrets of
//   1 KiB: the masking's time, which must grow with the texts only;
// - how many texts that hold no secret the masking of cut texts marks with 20 random secrets of 16
//   letters and digits: console previews of ordinary words (cut in the middle by the browser),
//   request bodies cut at 262,144 bytes, field values that a maxlength may have cut.
// usage: secret_mask_texts_bench [texts of each kind for the marks, default 2000] [maskings of the
// page, default 27: a build whose masking is quadratic in such a text takes hours over all of them]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "runner/api/evidence_text.h"

namespace {

using tav::runner::api::CutText;
using tav::runner::api::SecretMask;
using tav::runner::api::TextCut;
using tav::runner::api::TextEnd;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_token(std::mt19937_64& random, std::size_t length) {
  std::string token;
  for (std::size_t at = 0; at < length; ++at) token += kLetters[random() % kLetters.size()];
  return token;
}

// The mask that a run hands its script's texts with; the mask that it keeps them with.
SecretMask reading_mask(const SecretMask& mask) { return mask.reading(); }

void time_placeholder_page(std::size_t secrets, int maskings) {
  std::mt19937_64 random(5);
  std::map<std::string, std::string> values;
  for (std::size_t at = 0; at < secrets; ++at) values["s" + std::to_string(at)] = random_token(random, 1024);
  const SecretMask kept(values);
  const SecretMask read = reading_mask(kept);
  std::string text;
  for (int at = 0; at < 100'000; ++at) text += "<secret:";
  text += ">";
  std::size_t marked = 0;
  const auto start = Clock::now();
  // For each logged text: the console's record of it, then the script's 5 reads and 3 fetches.
  for (int masking = 0; masking < maskings; ++masking) {
    const int kind = masking % 9;
    const std::string masked = kind == 0   ? kept.mask(text)
                               : kind <= 5 ? read.mask(text)
                                           : read.mask(text, TextEnd::Cut);
    marked += masked != text ? 1 : 0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("page of \"<secret:\" openings, %zu secret(s) of 1 KiB: %d maskings of %zu KB in %.3f s%s\n",
              secrets, maskings, text.size() / 1000, seconds, marked > 0 ? " (a text changed!)" : "");
  std::fflush(stdout);
}

// A text of ordinary words of about `bytes`.
std::string words(std::mt19937_64& random, std::size_t bytes) {
  static constexpr std::string_view kWords[] = {
      "payment", "order",  "total",    "the",     "customer", "account", "shipping", "address", "invoice",
      "number",  "status", "pending",  "paid",    "refund",   "amount",  "due",      "date",    "item",
      "price",   "tax",    "discount", "code",    "user",     "login",   "session",  "token",   "expired",
      "welcome", "back",   "your",     "profile", "settings", "saved",   "error",    "retry",   "later",
      "max",     "value",  "field",    "is",      "required", "and",     "of",       "to",      "in"};
  std::string text;
  while (text.size() < bytes) {
    if (!text.empty()) text += ' ';
    text += kWords[random() % std::size(kWords)];
    if (random() % 7 == 0) text += std::to_string(random() % 1000);
  }
  text.resize(bytes);
  return text;
}

void count_marks(std::size_t texts) {
  std::mt19937_64 random(17);
  std::map<std::string, std::string> values;
  for (int at = 0; at < 20; ++at) values["s" + std::to_string(at)] = random_token(random, 16);
  const SecretMask mask(values);
  const std::string mark = "\u2026";
  std::size_t previews = 0;
  std::size_t bodies = 0;
  std::size_t fields = 0;
  std::size_t pieces = 0;
  for (std::size_t index = 0; index < texts; ++index) {
    // A string of a console preview: its first 50 characters, "…", its last 49.
    const std::string line = words(random, 400);
    const std::string head = line.substr(0, 50);
    const std::string tail = line.substr(line.size() - 49);
    const CutText preview{.text = head + mark + tail,
                          .cuts = {TextCut{.at = head.size(), .mark_bytes = mark.size()}}};
    previews += mask.mask(preview) != preview.text ? 1 : 0;
    // A request body cut at its bound (its last 4 KiB stand for the rest), and a field's value.
    const std::string body = words(random, 4096);
    bodies += mask.mask(body, TextEnd::Cut) != body ? 1 : 0;
    const std::string field = words(random, 10 + random() % 30);
    fields += mask.mask(field, TextEnd::MayBeCut) != field ? 1 : 0;
    // A short piece cut at both ends (a text that a page began inside another).
    const std::string piece = words(random, 6 + random() % 10);
    pieces += mask.mask(piece, TextEnd::Cut, tav::runner::api::TextStart::Cut) != piece ? 1 : 0;
  }
  const auto rate = [&](std::size_t marked) {
    return 100.0 * static_cast<double>(marked) / static_cast<double>(texts);
  };
  std::printf("texts without a secret marked, 20 secrets of 16 letters and digits, %zu texts each:\n", texts);
  std::printf("  console previews cut in the middle: %zu (%.2f %%)\n", previews, rate(previews));
  std::printf("  request bodies cut at their end:     %zu (%.2f %%)\n", bodies, rate(bodies));
  std::printf("  field values that may be cut:        %zu (%.2f %%)\n", fields, rate(fields));
  std::printf("  short pieces cut at both ends:       %zu (%.2f %%)\n", pieces, rate(pieces));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t texts = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const int maskings = argc > 2 ? std::atoi(argv[2]) : 27;
  time_placeholder_page(1, maskings);
  time_placeholder_page(50, maskings);
  count_marks(texts);
  return 0;
}

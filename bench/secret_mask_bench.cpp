// The secret mask's costs for long secrets (a certificate or a key file, up to the 1 MiB that the
// secrets file allows): the time and the peak memory of building the mask, each build in a child
// process of its own so that its high-water mark is its own, and the masking's throughput over
// texts of two sizes that hold the secret once, which shows whether it stays linear in the text, and
// of a text cut inside the secret.
// usage: secret_mask_bench [kib of the largest secret, default 1024]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "runner/api/evidence_text.h"

namespace {

using tav::runner::api::SecretMask;
using Clock = std::chrono::steady_clock;

// A PEM key file of about `bytes`: base64 lines of 64 characters between its armour lines.
std::string pem_secret(std::size_t bytes) {
  std::mt19937_64 random(7);
  std::string raw;
  while (raw.size() < bytes * 3 / 4) raw += static_cast<char>(random() & 0xFF);
  const std::string body = tav::base64_encode(raw);
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < body.size(); at += 64) pem += body.substr(at, 64) + "\n";
  return pem + "-----END PRIVATE KEY-----\n";
}

// A text of about `bytes` with every kind of character that an encoder writes differently: spaces,
// quotes, "&<>=/+%", a backslash, a control character and non-ASCII letters.
std::string mixed_secret(std::size_t bytes) {
  static constexpr std::string_view kPieces[] = {"a",      "Z",      "7", " ", "\"", "&",  "<",
                                                 ">",      "=",      "/", "+", "%",  "\\", "\t",
                                                 "\u00e9", "\u20ac", "k", "q", "x",  "-"};
  std::mt19937_64 random(11);
  std::string text;
  while (text.size() < bytes) text += kPieces[random() % std::size(kPieces)];
  return text;
}

// A text of about `bytes` of CJK ideographs, each of thousands as likely: a secret with more
// distinct characters than the mask works out character by character, whose forms it makes whole.
std::string wide_secret(std::size_t bytes) {
  std::mt19937_64 random(13);
  std::string text;
  while (text.size() < bytes) {
    const auto c = static_cast<char32_t>(0x4E00 + random() % 0x5000);
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A JSON-like filler of `bytes` with the secret in its middle, as a page's snapshot holds it.
std::string text_with(const std::string& secret, std::size_t bytes) {
  std::string text;
  const std::string line = "{\"role\":\"textbox\",\"name\":\"Notes\",\"value\":\"some words, 42\"},\n";
  while (text.size() < bytes / 2) text += line;
  text += secret;
  while (text.size() < bytes) text += line;
  return text;
}

// Builds the mask in a child process and prints its time and the child's peak memory; then, when
// `texts` is set, masks texts of two sizes and prints the throughput of each.
void measure(const char* kind, const std::string& secret, bool texts) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) std::exit(1);
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
    return;
  }
  const long before = peak_rss_kib();
  const auto start = Clock::now();
  const SecretMask mask(std::map<std::string, std::string>{{"key", secret}});
  const double build_ms = ms_since(start);
  std::printf("%-6s %5zu KiB secret: build %8.1f ms, peak RSS %7.1f MB (%.1f MB before the build)\n", kind,
              secret.size() / 1024, build_ms, static_cast<double>(peak_rss_kib()) / 1024,
              static_cast<double>(before) / 1024);
  if (texts) {
    for (const std::size_t mib : {2, 8}) {
      const std::string text = text_with(secret, mib << 20);
      const auto masking = Clock::now();
      const std::string masked = mask.mask(text);
      const double ms = ms_since(masking);
      std::printf("       mask a %zu MiB text: %8.1f ms, %7.1f MB/s%s\n", mib, ms,
                  static_cast<double>(text.size()) / 1e3 / ms,
                  masked.find("<secret:key>") == std::string::npos ? " (secret not masked!)" : "");
    }
    // An element's text that the page cut at 64 KiB inside the secret (or just after a short one):
    // its end is masked without making the secret's forms.
    const std::string filler = text_with(std::string(), 64 << 10);
    const std::size_t kept = std::min<std::size_t>(secret.size() / 2 + 1, 32 << 10);
    const std::string cut = filler.substr(0, (64 << 10) - kept) + secret.substr(0, kept);
    const auto masking = Clock::now();
    const std::string masked = mask.mask(cut, tav::runner::api::TextEnd::Cut);
    const double ms = ms_since(masking);
    std::printf("       mask a 64 KiB text cut inside it: %8.3f ms%s\n", ms,
                masked.ends_with("<secret:key>") ? "" : " (secret not masked!)");
    std::printf("       peak RSS after masking %.1f MB\n", static_cast<double>(peak_rss_kib()) / 1024);
  }
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest_kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  measure("short", "hunter2-secret", true);
  for (const std::size_t kib : {largest_kib / 10, largest_kib}) {
    measure("pem", pem_secret(kib << 10), true);
    measure("mixed", mixed_secret(kib << 10), kib == largest_kib);
    measure("wide", wide_secret(kib << 10), false);
  }
  return 0;
}

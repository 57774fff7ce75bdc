#include "runner/page/waits.h"

#include <gtest/gtest.h>

#include "base/async/runtime.h"

namespace tav::runner {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DownloadText, ReadsSmallTextFilesAndPdfs) {
  const SecretMask secrets(std::map<std::string, std::string>{{"key", "hunter2"}});
  const PdfText pdf = [](std::span<const std::uint8_t>, std::size_t limit) -> std::optional<std::string> {
    EXPECT_EQ(limit, 65536u);
    return "pdf text hunter2";
  };
  const std::string one_mib(1024 * 1024, 'a');
  std::string straddling(65535, 'a');
  straddling += "é";  // its second byte lies beyond the limit
  struct Case {
    const char* name;
    std::string file_name;
    std::string content;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"empty", "e.txt", "", ""},
      {"masked", "a.txt", "pass=hunter2", "pass=<secret:key>"},
      {"exactly 1 MiB", "big.txt", one_mib, one_mib.substr(0, 65536)},
      {"one byte more", "big.txt", one_mib + "a", std::nullopt},
      {"a NUL byte", "n.bin", std::string("a\0b", 3), std::nullopt},
      {"not UTF-8", "x.bin", "\xff\xfe", std::nullopt},
      {"cut before a straddling character", "s.txt", straddling, std::string(65535, 'a')},
      {"a PDF by its head", "doc", " \n%PDF-1.7 ...", "pdf text <secret:key>"},
      {"a PDF by its name", "DOC.PDF", "junk %PDF-1.4", "pdf text <secret:key>"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(download_text(test.file_name, bytes_of(test.content), secrets, pdf), test.text);
  }
  EXPECT_EQ(download_text("doc.pdf", bytes_of("%PDF-1.7"), secrets, nullptr), std::nullopt);
}

TEST(DownloadText, TellsPdfsApart) {
  EXPECT_TRUE(is_pdf("x", bytes_of("\xEF\xBB\xBF%PDF-1.7")));
  EXPECT_TRUE(is_pdf("x", bytes_of(std::string(16, ' ') + "%PDF-")));
  EXPECT_FALSE(is_pdf("x", bytes_of(std::string(17, ' ') + "%PDF-")));
  EXPECT_FALSE(is_pdf("x.txt", bytes_of("junk %PDF-1.4")));
  EXPECT_TRUE(is_pdf("x.Pdf", bytes_of("junk %PDF-1.4")));
  EXPECT_FALSE(is_pdf("x.pdf", bytes_of(std::string(1030, 'j') + "%PDF-")));
}

TEST(StepDeadline, NeverGoesPastTheRunsDeadline) {
  const auto run_deadline = std::chrono::steady_clock::now() + 10s;
  const RunGate gate{.expired = [] { return false; }, .fail = nullptr, .deadline = [&] { return run_deadline; }};
  EXPECT_EQ(step_deadline(gate, std::nullopt), run_deadline);
  EXPECT_EQ(step_deadline(gate, -1.0), run_deadline);
  EXPECT_EQ(step_deadline(gate, std::numeric_limits<double>::infinity()), run_deadline);
  EXPECT_EQ(step_deadline(gate, 60'000.0), run_deadline);
  const auto before = std::chrono::steady_clock::now();
  const auto limited = step_deadline(gate, 250.9);
  EXPECT_GE(limited, before + 250ms);
  EXPECT_LT(limited, before + 251ms + 100ms);
}

TEST(WaitFor, RefusesWrongCallsBeforeWaiting) {
  async::Runtime runtime(2);
  const RunGate gate{.expired = [] { return false; }, .fail = nullptr,
                     .deadline = [] { return std::chrono::steady_clock::now() + 10s; }};
  struct Case {
    const char* kind;
    const char* object;
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"dialog", R"({"dialog":"x"})", R"("fast")", R"(options must be an object such as { timeout: … }, not "fast")"},
      {"dialog", R"({"dialog":"x"})", R"({"zeta":1,"alpha":2})", R"(unknown option "alpha" (known: timeout))"},
      {"dialog", R"({"dialog":"x"})", R"({"timeout":"5"})", "waitFor({ dialog }) is for browser tests"},
      {"response", R"({"response":"x"})", "null", "waitFor({ response }) is for browser tests"},
      {"download", R"({"download":1})", "null", R"(download must be a text the download's name contains ("": any))"},
      {"download", R"({"download":"x"})", "null", "waitFor({ download }) is for browser tests"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    WaitContext context{.gate = &gate};
    const auto object = json::parse(test.object).value();
    const auto options = json::parse(test.options).value();
    auto outcome = runtime.run(wait_for(context, test.kind, object, options));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome.value().has_value());
    EXPECT_EQ(outcome.value().error(), StepError::error(test.message));
  }
}

}  // namespace
}  // namespace tav::runner

#include "runner/pdf/pdf_text.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "base/time/clock.h"
#include "runner/pdf/download_text_task.h"
#include "testing/result_matchers.h"
#include "zlib_fixture.h"

namespace tav::runner::pdf {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Optional;

using pdf_testing::PdfFile;
using pdf_testing::zlib_compressed;

// A catalog (1), a page tree (2) over `pages`, and a font F1 (3) without an encoding.
PdfFile document(std::string_view kids) {
  PdfFile file;
  file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, fmt::format("<< /Type /Pages /Kids [{}] /Resources << /Font << /F1 3 0 R >> >> >>", kids))
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return file;
}

std::string page(std::uint32_t contents) {
  return fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", contents);
}

std::optional<std::string> text_of(const std::string& bytes) {
  const Result<std::optional<std::string>> text = pdf_text(bytes, kMaxDownloadText);
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text ? text.value() : std::nullopt;
}

TEST(PdfText, ReadsPagesInPageTreeOrder) {
  // Page 2 has the lower object number, and its content is deflated.
  const std::string bytes = document("20 0 R 10 0 R")
                                .object(10, page(11))
                                .stream(11, "", "BT /F1 12 Tf (Page   2) Tj ET", /*flate=*/true)
                                .object(20, page(21))
                                .stream(21, "", "BT /F1 12 Tf (Page\t1) Tj ET\n\nBT ( ) Tj ET")
                                .bytes();
  EXPECT_EQ(text_of(bytes), "Page 1\nPage 2");
}

TEST(PdfText, MapsTextThroughToUnicodeAndDifferences) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <0003> <0048> <0004> <00E9> endbfchar\n"
      "1 beginbfrange <0010> <0012> <0061> endbfrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  const std::string bytes =
      document("10 0 R")
          .object(10,
                  "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /Font << /F2 12 0 R /F3 14 0 "
                  "R >> >> >>")
          .stream(11, "", "BT /F2 10 Tf <000300040010 0011 0012> Tj ET BT /F3 10 Tf (ABC) Tj ET")
          .object(12, "<< /Type /Font /Subtype /Type0 /ToUnicode 13 0 R >>")
          .stream(13, "", cmap, /*flate=*/true)
          .object(14, "<< /Type /Font /Subtype /Type1 /Encoding 15 0 R >>")
          .object(15, "<< /Type /Encoding /Differences [65 /Euro /germandbls] >>")
          .bytes();
  EXPECT_EQ(text_of(bytes),
            "H\u00E9abc\n\u20AC\u00DF"
            "C");
}

TEST(PdfText, ReadsObjectsOutOfObjectStreams) {
  // The page tree and the page live in an object stream; the direct definition of 10 wins over the
  // stream's copy of it.
  const std::string page_tree = "<< /Type /Pages /Kids [10 0 R] /Resources << /Font << /F1 3 0 R >> >> >>";
  std::string header = fmt::format("2 0 10 {} ", page_tree.size());
  header.resize(12, ' ');
  const std::string stream_data = header + page_tree + "<< /Type /Page /Contents 99 0 R >>";
  PdfFile file;
  file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(3, "<< /Type /Font /Subtype /Type1 >>")
      .stream(5, fmt::format("/Type /ObjStm /N 2 /First {}", header.size()), stream_data, /*flate=*/true)
      .object(10, page(11))
      .stream(11, "", "BT (From the stream) Tj ET");
  EXPECT_EQ(text_of(file.bytes()), "From the stream");

  // More than 10000 members: the stream is not read at all.
  PdfFile large;
  large.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .stream(5, fmt::format("/Type /ObjStm /N 10001 /First {}", header.size()), stream_data, /*flate=*/true)
      .object(10, page(11))
      .stream(11, "", "BT (Orphan) Tj ET");
  // Without its page tree the page is still found by its type.
  EXPECT_EQ(text_of(large.bytes()), "Orphan");
}

TEST(PdfText, ToleratesDamagedAndUpdatedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
  };
  std::string updated = document("10 0 R").object(10, page(11)).stream(11, "", "BT (old) Tj ET").bytes();
  updated += "11 0 obj\n<< /Length 14 >>\nstream\nBT (new) Tj ET\nendstream\nendobj\n";
  std::string wrong_length = document("10 0 R").object(10, page(11)).stream(11, "", "BT (cut) Tj ET").bytes();
  wrong_length.replace(wrong_length.find("/Length 14"), 10, "/Length 99");
  const Case cases[] = {
      {"later definition wins", updated, "new"},
      {"wrong length cut at endstream", wrong_length, "cut"},
      {"no catalog: pages by number",
       PdfFile()
           .object(7, page(8))
           .stream(8, "", "BT (b) Tj ET")
           .object(4, page(5))
           .stream(5, "", "BT (a) Tj ET")
           .bytes(),
       "a\nb"},
      {"cyclic kids", document("10 0 R 2 0 R").object(10, page(11)).stream(11, "", "BT (once) Tj ET").bytes(),
       "once"},
      {"pages without contents: text streams",
       document("10 0 R")
           .object(10, "<< /Type /Page >>")
           .stream(12, "", "BT (loose) Tj ET")
           .stream(11, "", "q Q")
           .bytes(),
       "loose"},
      {"encrypted by reference",
       document("10 0 R")
           .object(10, page(11))
           .stream(11, "", "BT (x) Tj ET")
           .object(9, "<< /Encrypt 9 0 R >>")
           .bytes(),
       std::nullopt},
      {"encrypted inline",
       document("10 0 R")
           .object(10, page(11))
           .stream(11, "", "BT (x) Tj ET")
           .object(9, "<< /Encrypt << /V 1 >> >>")
           .bytes(),
       std::nullopt},
      {"encrypt metadata only",
       document("10 0 R")
           .object(10, page(11))
           .stream(11, "", "BT (x) Tj ET")
           .object(9, "<< /EncryptMetadata false >>")
           .bytes(),
       "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.bytes), c.text);
  }
}

TEST(PdfText, StopsACraftedDocumentAtItsWorkLimit) {
  // Forms that each draw the next one 64 times, eight levels deep: 64^8 drawings without a limit.
  PdfFile file = document("10 0 R");
  file.object(10,
              "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /XObject << "
              "/X0 20 0 R /X1 21 0 R /X2 22 0 R /X3 23 0 R /X4 24 0 R /X5 25 0 R /X6 26 0 R /X7 27 0 R "
              "/X8 28 0 R >> >> >>")
      .stream(11, "", "/X0 Do");
  for (int level = 0; level < 8; ++level) {
    std::string draws;
    for (int copy = 0; copy < 64; ++copy) draws += fmt::format("/X{} Do ", level + 1);
    file.stream(20 + level, "/Subtype /Form", draws);
  }
  file.stream(28, "/Subtype /Form", "BT (deep) Tj ET");
  // A small limit keeps the test quick, also in the unoptimised sanitizer build, whose read must
  // still reach it before the time share; the default one ends the same way in about a second.
  constexpr std::uint64_t kLimit = 500000;
  EXPECT_THAT(pdf_text(file.bytes(), kMaxDownloadText, kLimit),
              FailsWith(HasSubstr("reading the PDF's text needed more than 500000 units of work")));

  // Object headers whose dictionaries never close: each one was scanned to the end of the file.
  std::string unbalanced = "%PDF-1.4\n";
  while (unbalanced.size() < 1000000) unbalanced += "1 0 obj << /A [ ";
  EXPECT_THAT(pdf_text(unbalanced, kMaxDownloadText, kLimit), FailsWith(HasSubstr("units of work")));
  // The same documents read within the limit once they are small.
  EXPECT_THAT(pdf_text(unbalanced.substr(0, 2000), kMaxDownloadText, kLimit), HasValue(Eq(std::nullopt)));
}

// The peak memory, in bytes, of a child process that reads `bytes` with the default limits, above
// what this process held when it forked.
std::size_t peak_memory_of_reading(const std::string& bytes) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const pid_t child = ::fork();
  if (child == 0) {
    (void)pdf_text(bytes, kMaxDownloadTextInput);
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader did not end by itself";
  const long grown_kib = std::max(0L, usage.ru_maxrss - before.ru_maxrss);
  return static_cast<std::size_t>(grown_kib) * 1024;
}

// Before, the work budget bounded neither memory nor time: each of these small files took from
// hundreds of megabytes to gigabytes, or minutes, to read.
TEST(PdfText, HostileDocumentsStayWithinMemoryAndWork) {
  constexpr std::size_t kMemoryBound = 128u << 20;
  // Object-stream members whose offsets go back and forth, so that every other one spans the whole
  // 4 MiB of the stream: 5000 copies of it.
  std::string header;
  for (int member = 0; member < 10000; ++member)
    header += fmt::format("{} {} ", 100 + member, member % 2 == 0 ? 0 : 4000000);
  const std::string members = header + std::string(4194304 - header.size(), ' ');
  PdfFile overlapping = document("10 0 R");
  overlapping
      .stream(5, fmt::format("/Type /ObjStm /N 10000 /First {}", header.size()), members, /*flate=*/true)
      .object(10, page(11))
      .stream(11, "", "BT (kept) Tj ET");

  // A form that draws itself on each of its eight levels, with 3 MiB of numbers around the drawing.
  std::string numbers;
  while (numbers.size() < 3u << 20) numbers += "1 2 3 4 5 6 7 8 9 10 ";
  PdfFile self_drawing = document("10 0 R");
  self_drawing
      .object(10,
              "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /XObject << /X 20 0 R >> >> >>")
      .stream(11, "", "/X Do")
      .stream(20, "/Subtype /Form", numbers + " BT (form) Tj ET /X Do", /*flate=*/true);

  // A comment after every digit: each was scanned to the end of the line again.
  std::string comments = "%PDF-1.4\n";
  while (comments.size() < kMaxDownloadTextInput - 4) comments += "1 %1";

  // Arrays of a million numbers each, on every drawing of a form drawn 64 times.
  std::string array = "[";
  while (array.size() < 2u << 20) array += "0 ";
  array += "] TJ ";
  PdfFile arrays = document("10 0 R");
  arrays
      .object(10,
              "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /XObject << /X 20 0 R >> >> >>")
      .stream(11, "", "BT (arrays) Tj ET /X Do")
      .stream(20, "/Subtype /Form", "BT " + array + " ET", /*flate=*/true);

  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {{"overlapping object-stream members", overlapping.bytes()},
                        {"a self-drawing form", self_drawing.bytes()},
                        {"comments after digits", comments},
                        {"large arrays", arrays.bytes()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.bytes.size(), kMaxDownloadTextInput);
    EXPECT_LT(peak_memory_of_reading(c.bytes), kMemoryBound);
  }
  // What is read within the limits of work is kept. The time share, a bound of wall-clock time, is
  // left out of this: the sanitizer build on a loaded machine reads these many times slower.
  constexpr auto kSlowBuildTimeShare = std::chrono::minutes(5);
  EXPECT_THAT(pdf_text(overlapping.bytes(), kMaxDownloadText, kPdfWorkLimit, nullptr, kSlowBuildTimeShare),
              HasValue(Optional(HasSubstr("kept"))));
  EXPECT_THAT(pdf_text(arrays.bytes(), kMaxDownloadText, kPdfWorkLimit, nullptr, kSlowBuildTimeShare),
              HasValue(Optional(HasSubstr("arrays"))));
  // Once the time share is spent the read ends, with a message that says so.
  EXPECT_THAT(
      pdf_text(arrays.bytes(), kMaxDownloadText, kPdfWorkLimit, nullptr, std::chrono::nanoseconds(0)),
      FailsWith(HasSubstr("reading the PDF's text took more than 0 s, the share of time one document may "
                          "take")));
}

TEST(PdfText, StopsWhenAskedTo) {
  std::atomic<bool> stop{true};
  const std::string bytes = document("10 0 R").object(10, page(11)).stream(11, "", "BT (text) Tj ET").bytes();
  EXPECT_THAT(pdf_text(bytes, kMaxDownloadText, kPdfWorkLimit, &stop),
              FailsWith("reading the PDF's text was stopped"));
}

TEST(IsPdf, LooksAtTheContentThenTheName) {
  const std::string body = "%PDF-1.4\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool expected;
  };
  const Case cases[] = {
      {"a.bin", "\xEF\xBB\xBF\n\n\r\n" + body, true},
      {"a.bin", std::string(20, '\n') + body, false},
      {"a.pdf", std::string(20, '\n') + body, true},
      {"report.PDF", std::string(1019, 'x') + body, true},
      {"report.PDF", std::string(1020, 'x') + body, false},
      {"pdf", body.substr(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.bytes.size());
    EXPECT_EQ(is_pdf(c.name, c.bytes), c.expected);
  }
}

TEST(DownloadText, GivesPdfTextOrUtf8TextWithinLimitsAndMasked) {
  const api::SecretMask mask(std::map<std::string, std::string>{{"pin", "4711"}});
  const std::string pdf =
      document("10 0 R").object(10, page(11)).stream(11, "", "BT (PIN 4711) Tj ET").bytes();
  EXPECT_THAT(download_text("r.pdf", pdf, mask), HasValue(Optional(std::string("PIN <secret:pin>"))));
  // A PDF without text does not fall back to its bytes.
  EXPECT_THAT(download_text("r.pdf", "%PDF-1.4\nno objects", mask), HasValue(Eq(std::nullopt)));

  EXPECT_THAT(download_text("a.txt", "code 4711\n", mask),
              HasValue(Optional(std::string("code <secret:pin>\n"))));
  const std::string long_text = std::string(65535, 'a') + "\u00E9" + "tail";
  EXPECT_THAT(download_text("a.txt", long_text, mask), HasValue(Optional(std::string(65535, 'a'))));
  EXPECT_THAT(download_text("a.txt", std::string("a\0b", 3), mask), HasValue(Eq(std::nullopt)));
  EXPECT_THAT(download_text("a.txt", "\xFF\xFE", mask), HasValue(Eq(std::nullopt)));
  EXPECT_THAT(download_text("a.txt", std::string(2 * 1048576, 'a'), mask), HasValue(Eq(std::nullopt)));

  // A secret across the 64 KiB cut is masked before the cut, so none of it is left in clear.
  const std::string straddling = std::string(65534, 'a') + "4711" + "tail";
  EXPECT_THAT(download_text("a.txt", straddling, mask),
              HasValue(Optional(std::string(65534, 'a') + std::string("<secret:pin>").substr(0, 2))));
}

}  // namespace
}  // namespace tav::runner::pdf

namespace tav::runner::pdf {
namespace {

boost::asio::awaitable<std::pair<std::optional<std::string>, bool>> read_and_return(std::string bytes) {
  const std::thread::id before = std::this_thread::get_id();
  const time::Clock& clock = time::system_clock();
  Result<std::optional<std::string>> text = co_await read_download_text(
      "doc.pdf", std::move(bytes), api::SecretMask(), clock, clock.monotonic_now() + std::chrono::minutes(1));
  const bool same_thread = std::this_thread::get_id() == before;
  co_return std::pair{text ? text.value() : std::optional<std::string>(), same_thread};
}

std::size_t thread_count() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

TEST(ReadDownloadText, ReadsOnItsOwnThreadsAndResumesTheCaller) {
  const std::size_t threads_before = thread_count();
  {
    async::Runtime runtime(1);
    const std::string pdf =
        document("10 0 R").object(10, page(11)).stream(11, "", "BT (pooled) Tj ET").bytes();
    const auto outcome = runtime.run(read_and_return(pdf));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    EXPECT_EQ(outcome.value().first, "pooled");
    EXPECT_TRUE(outcome.value().second);
  }
  // The readers' threads went with the runtime: one that outlived it crashed the program at exit.
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
}  // namespace tav::runner::pdf

namespace tav::runner::pdf {
namespace {

// Before, a wait on a download answered only once its reader had finished, however long that took.
TEST(ReadDownloadText, EndsAtItsDeadlineWhateverTheReaderIsDoing) {
  // A comment after every digit, for the reader to labour over.
  std::string slow = "%PDF-1.4\n";
  while (slow.size() < kMaxDownloadTextInput - 4) slow += "1 %1";
  // The deadline has passed on the test's clock, which the reader never reads: only the wait's
  // bound can end the wait before the reader's own end.
  const time::ManualClock clock(time::Timestamp(std::chrono::seconds(1'700'000'000)));
  async::Runtime runtime(1);
  auto waiting = [&]() -> boost::asio::awaitable<Result<std::optional<std::string>>> {
    co_return co_await read_download_text("slow.pdf", slow, api::SecretMask(), clock, clock.monotonic_now());
  };
  const auto outcome = runtime.run(waiting());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_THAT(outcome.value(), FailsWith("its text was not read within the time limit"));
}

}  // namespace
}  // namespace tav::runner::pdf

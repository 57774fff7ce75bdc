/*
 * Checks the JSON text of an envelope, which pairs a run's result with one FileRef per evidence
 * entry. A fixture result and its envelope are written with envelope_to_json and read back with
 * envelope_from_json, and the whole envelopes are compared. Further tests feed the reader
 * hand-made texts: other layouts that must give the same envelope, and broken ones that must fail
 * with a telling message.
 */
#include "runner/api/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/result_matchers.h"

namespace tav::runner::api {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::HasSubstr;

constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The bytes "abc" and "" are what the sizes 3 and 0 in the envelope's FileRefs stand for, in that
// order. Changing an entry here means changing its size and digest there too.
RunResult result_with_evidence() {
  RunResult result;
  result.run_id = Uuid::parse_hyphenated("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  result.test = "t";
  result.started_at = time::Timestamp(std::chrono::seconds(1767323045));
  result.case_id = Uuid::parse_hyphenated("00000000-0000-4000-8000-000000000002").value();
  result.steps = {Step{.name = "s"}};
  result.evidence = {Evidence{"p-0", 0, EvidenceKind::Screenshot, "image/png", "abc"},
                     Evidence{"p-1", 0, EvidenceKind::Console, "application/json", ""}};
  return result;
}

// The envelope of `result_with_evidence()`, as the spool stores it: the entries without their
// bytes, a `FileRef` for each.
Envelope envelope_with_evidence() {
  Envelope envelope{result_with_evidence(),
                    {FileRef{3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                     FileRef{0, std::string(kEmptySha256)}}};
  // The envelope read back is compared with this one as a whole, entries included, so bytes left
  // here would break the round trip.
  for (Evidence& entry : envelope.result.evidence) entry.bytes.clear();
  return envelope;
}

TEST(Envelope, CarriesTheResultTextAndOneFileRefPerEntry) {
  const Envelope envelope = envelope_with_evidence();
  const std::string text = envelope_to_json(envelope);
  EXPECT_EQ(text, R"({"result":)" + write_run_result(envelope.result) +
                      R"(,"files":[{"size":3,"sha256":"ba7816bf)"
                      R"(8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},{"size":0,"sha256":")" +
                      std::string(kEmptySha256) + R"("}]})");
  EXPECT_THAT(envelope_from_json(text), HasValue(envelope));
}

TEST(Envelope, ResultWithoutEvidenceHasNoFiles) {
  // Starts with no FileRef, and the next line drops the evidence as well, so that entries and
  // files still match in number.
  Envelope envelope{result_with_evidence(), {}};
  envelope.result.evidence.clear();
  EXPECT_THAT(envelope_to_json(envelope), ::testing::EndsWith(R"(,"files":[]})"));
  EXPECT_THAT(envelope_from_json(envelope_to_json(envelope)), HasValue(envelope));
}

TEST(Envelope, ReadsEveryFormOfTheSameEnvelope) {
  const Envelope envelope = envelope_with_evidence();
  const std::string result = write_run_result(envelope.result);
  // The two entries use different forms on purpose: the first is an object with its members in
  // reverse order, the second an array read by position, size and then sha256.
  const std::string files =
      R"([{"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3},[0,")" +
      std::string(kEmptySha256) + R"("]])";
  // In turn: the members in reverse order, an unknown member to be skipped, the envelope itself as
  // an array of result and files, and that array with white space around it.
  const std::string texts[] = {
      R"({"files":)" + files + R"(,"result":)" + result + "}",
      R"({"extra":[1,{"x":2}],"result":)" + result + R"(,"files":)" + files + "}",
      "[" + result + "," + files + "]",
      "\n  [" + result + "," + files + "]  \n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THAT(envelope_from_json(text), HasValue(envelope));
  }
}

TEST(Envelope, RefusesMissingOrRepeatedMembers) {
  const std::string result = write_run_result(result_with_evidence());
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"result":)" + result + "}", "missing field `files`"},
      {R"({"result":)" + result + R"(,"files":[{"size":1}]})", "missing field `sha256`"},
      {R"({"result":)" + result + R"(,"files":[{"size":1,"size":1,"sha256":""}]})", "duplicate field `size`"},
      {R"({"result":)" + result + R"(,"files":[{"size":-1,"sha256":""}]})", "expected u64"},
      {R"({"result":)" + result + R"(,"files":[{"Size":1,"sha256":""}]})", "missing field `size`"},
      {R"({"result":)" + result + R"(,"files":[],})", "line 1"},
      {R"({"result":)" + result + R"(,"files":[]} {})", "trailing characters"},
      {"[" + result + "]", "invalid length 1, expected struct Envelope with 2 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(envelope_from_json(c.text), FailsWith(HasSubstr(c.message)));
  }
}

}  // namespace
}  // namespace tav::runner::api

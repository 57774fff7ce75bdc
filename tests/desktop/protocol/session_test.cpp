// The greeting, the desktop's state and the interruptions of a watched run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "answer_testing.h"
#include "desktop/protocol/session.h"
#include "testing/result_matchers.h"

namespace tav::desktop::protocol {
namespace {

using ::tav::desktop::testing::decoded;
using ::tav::desktop::testing::encoded;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

// Unlike request lines, these records are written sorted by name at each level: Hello starts with
// protocol as a value but with interactive as text, and its screen runs height, width, x, y.
// Enumerations appear under their hyphenated names.
TEST(SessionRecords, WriteEveryMemberSortedByName) {
  // The value uses the constant while the expected text spells out 5, so a change of
  // PROTOCOL_VERSION fails here until the text is changed with it.
  EXPECT_EQ(
      encoded(Hello{PROTOCOL_VERSION, "1.0.0-rc.9", 2, "CORP\\tester", true, Rect{-1280, 0, 3200, 1080}}),
      R"({"interactive":true,"protocol":5,"screen":{"height":1080,"width":3200,"x":-1280,"y":0},)"
      R"("session":2,"user":"CORP\\tester","version":"1.0.0-rc.9"})");
  EXPECT_EQ(
      encoded(DesktopNow{Usable::SecureDesktop, 1, "", Screen{1920, 1080, 125}}),
      R"({"screen":{"height":1080,"scale":125,"width":1920},"session":1,"usable":"secure-desktop","user":""})");
  // An empty list is still written out, even though the reader would accept its absence.
  EXPECT_EQ(encoded(Watched{}), R"({"interrupted":[]})");
  EXPECT_EQ(encoded(Watched{{Interruption{Interrupt::HumanInput, -5}}}),
            R"({"interrupted":[{"at_ms":-5,"what":"human-input"}]})");
}

// Each record can be read from an object or from an array in declared order, at each level on its
// own, so the two forms may be mixed within one answer. A Watched without its list, as {} or [],
// counts as one without interruptions.
TEST(SessionRecords, ReadTheFormsTheRunnerAccepts) {
  EXPECT_THAT(decoded<Watched>("{}"), HasValue(Watched{}));
  EXPECT_THAT(decoded<Watched>("[]"), HasValue(Watched{}));
  // The outermost array is the Watched, the next one its list. The first entry gives what and
  // at_ms by position, the second by name and in the other order than it is written.
  EXPECT_THAT(decoded<Watched>(R"([[["locked",1],{"what":"paused","at_ms":2}]])"),
              HasValue(Watched{{Interruption{Interrupt::Locked, 1}, Interruption{Interrupt::Paused, 2}}}));
  EXPECT_THAT(decoded<DesktopNow>(R"(["active",1,"u",[1920,1080,100]])"),
              HasValue(DesktopNow{Usable::Active, 1, "u", Screen{1920, 1080, 100}}));
  // A name may also come as an object with that single name and null behind it. The unknown member
  // is ignored, and the screen of three zeros equals a default Screen.
  EXPECT_THAT(
      decoded<DesktopNow>(R"({"usable":{"locked":null},"session":0,"user":"","screen":[0,0,0],"extra":[1]})"),
      HasValue(DesktopNow{Usable::Locked, 0, "", Screen{}}));
  EXPECT_THAT(decoded<Interruption>(R"({"what":"human-input","at_ms":-5})"),
              HasValue(Interruption{Interrupt::HumanInput, -5}));
  EXPECT_THAT(decoded<Hello>(R"({"protocol":5,"version":"x","session":0,"user":"","interactive":false,)"
                             R"("screen":{"x":0,"y":0,"width":1,"height":1}})"),
              HasValue(Hello{5, "x", 0, "", false, Rect{0, 0, 1, 1}}));
}

// Messages begin with the path to the faulty value, in the form the answer used. Members of an
// array are counted from 0, so [3][2] is the scale inside the screen, the fourth member of
// DesktopNow; if the screen is an object, the same place reads [3].scale. A bad value is reported
// before missing members are noticed: {"usable":3} lacks session too, yet only usable is named.
TEST(SessionRecords, RefuseWhatTheyCannotRead) {
  const struct {
    std::string name;
    // Already decoded while the table is built, so the loop only compares results. As the type is
    // fixed to DesktopNow, the other records are checked one by one after the loop.
    Result<DesktopNow> now;
    std::string message;
  } now_cases[] = {
      {"short array", decoded<DesktopNow>(R"(["active",1,"u"])"),
       "invalid length 3, expected struct DesktopNow with 4 elements"},
      {"long array", decoded<DesktopNow>(R"(["active",1,"u",[1,1,1],5])"),
       "invalid length 5, expected fewer elements in array"},
      {"scale with a fraction", decoded<DesktopNow>(R"(["active",1,"u",[1,1,1.25]])"),
       "[3][2]: invalid type: floating point `1.25`, expected u32"},
      {"negative scale", decoded<DesktopNow>(R"(["active",1,"u",{"width":1,"height":1,"scale":-1}])"),
       "[3].scale: invalid value: integer `-1`, expected u32"},
      {"missing member", decoded<DesktopNow>(R"({"usable":"active","session":1,"screen":[1,1,1]})"),
       "missing field `user`"},
      {"empty table", decoded<DesktopNow>(R"({"usable":{}})"),
       "usable: invalid value: map, expected map with a single key"},
      {"two names", decoded<DesktopNow>(R"({"usable":{"locked":null,"paused":null}})"),
       "usable: invalid value: map, expected map with a single key"},
      {"name with content", decoded<DesktopNow>(R"({"usable":{"active":{}}})"),
       "usable.active: invalid type: map, expected unit"},
      {"other case", decoded<DesktopNow>(R"({"usable":"Active"})"),
       "usable: unknown variant `Active`, expected one of `active`, `locked`, `disconnected`, "
       "`secure-desktop`, "
       "`paused`"},
      {"number", decoded<DesktopNow>(R"({"usable":3})"),
       "usable: invalid type: integer `3`, expected string or map"},
  };
  for (const auto& test : now_cases) {
    SCOPED_TRACE(test.name);
    EXPECT_THAT(test.now, FailsWith(test.message));
  }
  // Null does not stand for a missing list: {} is read as no interruptions, but a written null is
  // refused.
  EXPECT_THAT(decoded<Watched>(R"({"interrupted":null})"),
              FailsWith("interrupted: invalid type: null, expected a sequence"));
  // The first inner array is taken as the list of interruptions; the second has no member left to
  // fill.
  EXPECT_THAT(decoded<Watched>("[[],[]]"), FailsWith("invalid length 2, expected fewer elements in array"));
  // Names must match to the letter, so an underscore in place of the hyphen is refused.
  EXPECT_THAT(decoded<Interrupt>(R"("human_input")"),
              FailsWith("unknown variant `human_input`, expected one of `locked`, `disconnected`, "
                        "`secure-desktop`, `paused`, `human-input`"));
  // Five members are missing here, and the message names the first of them in declared order.
  EXPECT_THAT(decoded<Hello>(R"({"protocol":5})"), FailsWith("missing field `version`"));
}

// One unreadable entry refuses the whole answer; the entry is not skipped to save the rest of the
// list.
TEST(SessionRecords, AnUnreadableCloseAnswerIsAFailureNotAnEmptyList) {
  // Counting it as no interruption would lose what happened to the run without a word.
  EXPECT_THAT(decoded<Watched>(R"({"interrupted":[{"what":"Locked","at_ms":1}]})"),
              FailsWith(::testing::StartsWith("interrupted[0].what: unknown variant `Locked`")));
  EXPECT_THAT(decoded<Watched>("null"), FailsWith("invalid type: null, expected struct Watched"));
}

// The same names are reached by two ways: from JSON, as a string or as an object with one name,
// and from plain text through the from_name functions, which take no quotes. Neither folds case,
// and the plain form does not trim either, so " locked" is refused with its blank shown in the
// message.
TEST(SessionRecords, ReadEnumerationsByTheirWireNames) {
  EXPECT_THAT(decoded<Usable>(R"("active")"), HasValue(Usable::Active));
  EXPECT_THAT(decoded<Usable>(R"({"active":null})"), HasValue(Usable::Active));
  EXPECT_THAT(usable_from_name("secure-desktop"), HasValue(Usable::SecureDesktop));
  EXPECT_THAT(usable_from_name("Active"),
              FailsWith("unknown variant `Active`, expected one of `active`, `locked`, `disconnected`, "
                        "`secure-desktop`, `paused`"));
  EXPECT_THAT(interrupt_from_name("human-input"), HasValue(Interrupt::HumanInput));
  EXPECT_THAT(interrupt_from_name(" locked"), FailsWith(::testing::StartsWith("unknown variant ` locked`")));
}

// Reasons describe a state that lasts ("is locked"), descriptions an event that happened during
// the run ("was locked"). The texts are compared in full, so any rewording has to be repeated
// here.
TEST(SessionRecords, ExplainUsabilityAndInterruptions) {
  // An unset reason is the sign of a usable session; the four other states each have a text.
  EXPECT_EQ(usable_reason(Usable::Active), std::nullopt);
  EXPECT_EQ(usable_reason(Usable::Locked), "the session is locked");
  EXPECT_EQ(usable_reason(Usable::Disconnected),
            "the session is disconnected (no client is connected; nothing renders)");
  EXPECT_EQ(usable_reason(Usable::SecureDesktop),
            "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)");
  EXPECT_EQ(usable_reason(Usable::Paused), "tests are paused on this desktop (its Tavolin tray icon)");
  // Interrupt has no counterpart to Active, so each description here is a plain text. HumanInput
  // in turn exists only as an interruption, not as a state.
  EXPECT_EQ(interrupt_description(Interrupt::Locked), "the session was locked");
  EXPECT_EQ(interrupt_description(Interrupt::Disconnected), "the session was disconnected");
  EXPECT_EQ(interrupt_description(Interrupt::SecureDesktop),
            "the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen) took the input");
  EXPECT_EQ(interrupt_description(Interrupt::Paused), "tests were paused on this desktop");
  EXPECT_EQ(interrupt_description(Interrupt::HumanInput),
            "someone used the keyboard or mouse of the runner's session");
}

}  // namespace
}  // namespace tav::desktop::protocol

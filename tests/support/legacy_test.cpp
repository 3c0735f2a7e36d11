#include <gtest/gtest.h>

#include "support/legacy.h"

namespace plasma {
namespace {

TEST(LegacyNumbers, RoundsHalvesToEvenAndChecksTheSixteenBitRange) {
  const struct {
    double in;
    int out;
  } cases[] = {{0.5, 0},     {1.5, 2},       {2.5, 2},         {-0.5, 0},     {-1.5, -2},
               {3.49, 3},    {-2.51, -3},    {32767.4, 32767}, {-32768.0, -32768},
               {32766.5, 32766}, {-32767.5, -32768}};
  for (const auto& c : cases) EXPECT_EQ(round16(c.in), c.out) << c.in;
  EXPECT_THROW(round16(32767.5), RuntimeError);
  EXPECT_THROW(round16(-32768.6), RuntimeError);
  EXPECT_THROW(checked16(32768), RuntimeError);
  EXPECT_EQ(checked16(-32768), -32768);
  EXPECT_THROW(add16(32767, 1), RuntimeError);
  EXPECT_THROW(sub16(-32768, 1), RuntimeError);
  try {
    round16(1e9);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
  }
  EXPECT_EQ(floorCoordinate(-0.5), -1.0);
  EXPECT_EQ(floorCoordinate(2.99), 2.0);
  EXPECT_EQ(round32(792054.5), 792054);
}

TEST(LegacyNumbers, LenientValueReadsTheLeadingNumberOnly) {
  const struct {
    const char* in;
    double out;
  } cases[] = {{"42", 42},     {"  7", 7},  {"07", 7},   {"-5", -5},  {"+3", 3},  {"12abc", 12},
               {"1.5x", 1.5},  {".5", 0.5}, {"abc", 0},  {"", 0},     {" ", 0},   {"-", 0},
               {"5 3", 5},     {"\t5", 0},  {"24", 24},  {"0", 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(lenientValue(c.in), c.out) << c.in;
}

TEST(LegacyNumbers, StrictIntegersAllowSpacesButNothingElse) {
  EXPECT_EQ(strictInt16("20"), 20);
  EXPECT_EQ(strictInt16(" 20 "), 20);
  EXPECT_EQ(strictInt16("-32768"), -32768);
  EXPECT_EQ(strictInt16("32767"), 32767);
  EXPECT_EQ(strictInt16("2.5"), 2);
  for (const char* bad : {"", " ", "abc", "12a", "1 2", "20\r", "--1"}) {
    try {
      strictInt16(bad);
      ADD_FAILURE() << bad;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::TypeMismatch) << bad;
    }
  }
  try {
    strictInt16("32768");
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
  }
}

TEST(LegacyText, SplitKeepsEmptyPartsAndTheEmptyStringHasNone) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split("a|b|c", '|'), (V{"a", "b", "c"}));
  EXPECT_EQ(split("|", '|'), (V{"", ""}));
  EXPECT_EQ(split("|||", '|'), (V{"", "", "", ""}));
  EXPECT_EQ(split("a|", '|'), (V{"a", ""}));
  EXPECT_EQ(split("3  1", ' '), (V{"3", "", "1"}));
  EXPECT_EQ(split("x", '|'), (V{"x"}));
  EXPECT_TRUE(split("", '|').empty());
  EXPECT_THROW(item(split("", '|'), 0), RuntimeError);
}

TEST(LegacyText, MinuteOfDayIsLenientButNeedsAColon) {
  EXPECT_EQ(minuteOfDay("0:00"), 0);
  EXPECT_EQ(minuteOfDay("23:59"), 1439);
  EXPECT_EQ(minuteOfDay("24:05"), 1445);
  EXPECT_EQ(minuteOfDay("7:05"), 425);
  EXPECT_EQ(minuteOfDay(" 7:5x"), 425);
  EXPECT_EQ(minuteOfDay("ab:cd"), 0);
  EXPECT_THROW(minuteOfDay("1005"), RuntimeError);
  EXPECT_THROW(minuteOfDay(""), RuntimeError);
  EXPECT_THROW(minuteOfDay("999:00"), RuntimeError);  // 59940 minutes does not fit 16 bits
}

}  // namespace
TEST(LogText, ControlBytesAreEscapedAndCutsFallBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"a\x1b[2J\rb\n", 80, "a\\x1b[2J\\rb\\n"},
      {"C1 \xc2\x9b" "31m and \xc2\x85", 80, "C1 \\u009b31m and \\u0085"},
      {"not UTF-8: \xff\xc3(", 80, "not UTF-8: \\xff\\xc3("},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9..."},  // never half of the second
      {"\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac\xe2\x82\xac"},
      {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac\xe2\x82\xac..."},
      {"\xf0\x9f\x9a\x86 train", 80, "\xf0\x9f\x9a\x86 train"},
      {"\xed\xa0\x80", 80, "\\xed\\xa0\\x80"},  // a surrogate is no character
  };
  for (const Case& c : cases) EXPECT_EQ(escapeForLog(c.text, c.max), c.expected) << c.text;
}

TEST(LogText, PasswordsInUrlsAreMasked) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:pw@host:8080/base", "http://user:***@host:8080/base"},
      {"http://token@host", "http://***@host"},
      {"http://u:p@ss@host/x", "http://u:***@host/x"},
      {"http://host/a@b", "http://host/a@b"},  // an @ in the path is no user part
      {"http://host:8080", "http://host:8080"},
      {"no scheme user:pw@host", "no scheme user:pw@host"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(maskCredentials(url), masked) << url;
  EXPECT_EQ(urlForLog("http://a:b@h/\n"), "http://a:***@h/\\n");
}

}  // namespace plasma

// Tests of the JSON form of names: exact escaping, the U+FFFD replacement of ill-formed
// UTF-8 (as Python's "replace" decoding gives it), the validity check, times and base64.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace sondmark {
namespace {

using namespace std::string_literals;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

TEST(JsonTextTest, EscapesQuotesBackslashesAndEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain name.txt", "\"plain name.txt\""},
      {"q\"uote", "\"q\\\"uote\""},
      {"back\\slash\\", "\"back\\\\slash\\\\\""},
      {"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
      {"\x01\x1b[0m\x1f\x7f", "\"\\u0001\\u001b[0m\\u001f\\u007f\""},
      {"nul\0byte"s, "\"nul\\u0000byte\""},
      {"/ stays", "\"/ stays\""},
      // Well-formed multi-byte characters stay as they are, up to U+10FFFF.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(JsonTextTest, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string r(kReplacement);
  struct Case {
    std::string text;
    std::string decoded;  // what Python's bytes.decode("utf-8", "replace") gives
  };
  const Case cases[] = {
      {"byte\xff.txt", "byte" + r + ".txt"},
      {"\x80\xbf", r + r},                  // lone continuation bytes
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5", r},
      {"\xE2\x82", r},         // cut short at the end: one subpart
      {"\xE2\x82x", r + "x"},  // cut short before an ASCII byte
      {"\xF0\x9F\x98", r},     // three of four bytes
      {"\xF0\x9F\x98\xC3\xA9", r + "\xC3\xA9"},
      {"\xC3\n", r + "\\n"},  // the byte that ends a subpart is read anew
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(c.text), "\"" + c.decoded + "\"") << testing::PrintToString(c.text);
    EXPECT_FALSE(IsValidUtf8(c.text)) << testing::PrintToString(c.text);
  }
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("a\n\"\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80"));
}

TEST(JsonTextTest, SecondsWithTheirFractionOnBothSidesOf1970) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    const char* json;
  };
  const Case cases[] = {
      {1704067200, 123456789, "1704067200.123456789"},
      {1704067200, 500000000, "1704067200.5"},
      {1704067200, 1, "1704067200.000000001"},
      {1704067200, 0, "1704067200.0"},
      {0, 0, "0.0"},
      {-1, 750000000, "-0.25"},  // a quarter second before 1970
      {-1, 0, "-1.0"},
      {-86401, 999999999, "-86400.000000001"},
      {-2, 1500000000, "-0.5"},  // nanoseconds beyond a second carry
      {0, -250000000, "-0.25"},
      {std::numeric_limits<std::int64_t>::min(), 0, "-9223372036854775808.0"},
      {std::numeric_limits<std::int64_t>::max(), 999999999, "9223372036854775807.999999999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonSeconds(c.seconds, c.nanoseconds), c.json) << c.seconds << " " << c.nanoseconds;
  }
}

TEST(JsonTextTest, Base64OfEveryPaddingLength) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64("\xff\xfe\x00\x3f"s), "//4APw==");
}

}  // namespace
}  // namespace sondmark

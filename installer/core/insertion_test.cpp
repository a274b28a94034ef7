/*
 * Table-driven tests of the splitting, stripping and insertion functions, with the expected result
 * beside each input. Each insertion rule has its own parameterized suite, whose rows run through a
 * single test body and name the edge case they cover. Expected values are lists of entries, not
 * joined text, so they also fix which entry the inserted code ends up in.
 */
#include "core/insertion.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tidewell::installer {
namespace {

// Typed as the optional itself, so that it can stand in a row where the other rows have Lines.
const std::optional<Lines> kNotFound = std::nullopt;

// Each row is checked in both directions, so joining must restore the text exactly, including a
// missing final line feed.
TEST(SplitLines, KeepsLineFeedsAndAnUnterminatedLastLine) {
  // text, lines
  const struct {
    std::string text;
    Lines lines;
  } kCases[] = {
      {"", {}},
      {"\n", {"\n"}},
      {"a", {"a"}},
      {"a\nb\n", {"a\n", "b\n"}},
      {"a\n\nb", {"a\n", "\n", "b"}},
      // A CR is not a line end here: universal newlines have removed it before.
      {"a\rb\n", {"a\rb\n"}},
  };
  // Reports the input text on failure, as the rows have no names.
  for (const auto& c : kCases) {
    EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
    EXPECT_EQ(join_lines(c.lines), c.text);
  }
}

// Covers both ends, because the forward and the backward scan find character boundaries
// differently. Among the rows are characters of one, two and three bytes, and broken sequences
// that must survive.
TEST(StripWhiteSpace, UsesTheInterpretersWhiteSpaceSet) {
  // input, stripped
  const struct {
    // In these literals a hex escape runs on as long as hex digits follow. The letter x is not
    // one, so it ends the escape before it; a letter from a to f in its place would be absorbed.
    std::string in;
    std::string out;
  } kCases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\x1c\x1d\x1e\x1fx\x1f", "x"},
      {"  a b  \n", "a b"},
      {"\xc2\x85\xc2\xa0x\xe1\x9a\x80", "x"},             // U+0085, U+00A0, U+1680
      {"\xe2\x80\x80x\xe2\x80\x8a", "x"},                 // U+2000, U+200A
      {"\xe2\x80\xa8\xe2\x80\xa9x\xe2\x80\xaf", "x"},     // U+2028, U+2029, U+202F
      {"\xe2\x81\x9fx\xe3\x80\x80", "x"},                 // U+205F, U+3000
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is no space
      {"\xc3\xa9 \xc3\xa9", "\xc3\xa9 \xc3\xa9"},          // letters at both ends stay
      {"\x85x\xa0", "\x85x\xa0"},                          // stray bytes are no space
      {" \xe2\x80 ", "\xe2\x80"},                          // nor is a cut-off sequence
  };
  for (const auto& c : kCases) EXPECT_EQ(strip_white_space(c.in), c.out) << c.in;
}

// lines, code, target, expected (nothing: anchor not found)
struct Case {
  // Shown through PrintTo when a row fails.
  const char* name;
  Lines lines;
  std::string code;
  std::string target;
  // Holds nullopt where the function must find no anchor, which is different from an empty list.
  std::optional<Lines> expected;
};

// GoogleTest finds this overload through the namespace of Case, so it has to stay beside the
// struct. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// An empty fixture of its own for this rule, since the same Case rows would otherwise mix with
// those of the two-line rule.
class InsertAfterLine : public testing::TestWithParam<Case> {};

TEST_P(InsertAfterLine, MatchesTheTable) {
  const Case& c = GetParam();
  // Compares the optionals directly, so a row expecting kNotFound fails if a list comes back, and
  // the reverse.
  EXPECT_EQ(insert_after_line(c.lines, c.code, c.target), c.expected);
}

// The code shares an entry with the anchor: "anchor\nX\n" is one element although it is two lines
// of text. The row with an empty target matches at once, because every string contains the empty
// one.
INSTANTIATE_TEST_SUITE_P(Cases, InsertAfterLine, testing::Values(
    Case{"code takes the anchor's line feed", {"a\n", "anchor\n", "b\n"}, "\nX\n", "anchor",
         Lines{"a\n", "anchor\nX\n", "b\n"}},
    Case{"substring of a longer line", {"  <x>anchor</x>\n"}, "\nX\n", "anchor",
         Lines{"  <x>anchor</x>\nX\n"}},
    Case{"first anchor only", {"anchor 1\n", "anchor 2\n"}, "!", "anchor",
         Lines{"anchor 1!", "anchor 2\n"}},
    Case{"trailing blank of the target must be there",
         {"<o>C</o>\n", "<o>C</o> \n"}, "\nX\n", "<o>C</o> ",
         Lines{"<o>C</o>\n", "<o>C</o> \nX\n"}},
    Case{"trailing blank missing: not found", {"<o>C</o>\n"}, "\nX\n", "<o>C</o> ", kNotFound},
    Case{"letter case counts", {"Anchor\n"}, "X", "anchor", kNotFound},
    Case{"last line without line feed", {"a\n", "anchor"}, "\nX\n", "anchor",
         Lines{"a\n", "anchor\nX\n"}},
    Case{"code without final line feed joins the next line", {"anchor\n", "b\n"}, "\nX",
         "anchor", Lines{"anchor\nX", "b\n"}},
    Case{"empty file", {}, "X", "anchor", kNotFound},
    Case{"empty target matches the first line", {"a\n", "b\n"}, "X", "", Lines{"aX", "b\n"}}));

// Uses Case again, with a separate suite name so that its rows go only to the two-line rule.
class InsertAfterTwoLines : public testing::TestWithParam<Case> {};

TEST_P(InsertAfterTwoLines, MatchesTheTable) {
  const Case& c = GetParam();
  EXPECT_EQ(insert_after_two_lines(c.lines, c.code, c.target), c.expected);
}

// In the row with two anchors, the second is simply the line after the first: it is copied before
// the code and again after it, and c follows once. In the row where the anchor is last, nothing is
// repeated and the code becomes the final entry.
INSTANTIATE_TEST_SUITE_P(Cases, InsertAfterTwoLines, testing::Values(
    Case{"following line stands on both sides", {"a\n", "anchor\n", "next\n", "b\n"}, "X\n",
         "anchor", Lines{"a\n", "anchor\n", "next\n", "X\n", "next\n", "b\n"}},
    Case{"first anchor only", {"anchor\n", "anchor\n", "c\n"}, "X\n", "anchor",
         Lines{"anchor\n", "anchor\n", "X\n", "anchor\n", "c\n"}},
    Case{"anchor is the last line", {"a\n", "anchor"}, "\nX\n", "anchor",
         Lines{"a\n", "anchor", "\nX\n"}},
    Case{"following line is the last, unterminated", {"anchor\n", "next"}, "X\n", "anchor",
         Lines{"anchor\n", "next", "X\n", "next"}},
    Case{"code without final line feed", {"anchor\n", "next\n"}, "X", "anchor",
         Lines{"anchor\n", "next\n", "X", "next\n"}},
    Case{"not found", {"a\n", "b\n"}, "X", "anchor", kNotFound},
    Case{"empty file", {}, "X", "anchor", kNotFound}));

// Case with the number of lines to pass over added; a separate type because only
// insert_after_lines takes one.
struct NCase {
  const char* name;
  Lines lines;
  std::string code;
  std::string target;
  std::size_t n;
  std::optional<Lines> expected;
};

// Needed in addition to the overload for Case, as the two structs are unrelated types.
void PrintTo(const NCase& c, std::ostream* os) { *os << c.name; }

class InsertAfterLines : public testing::TestWithParam<NCase> {};

TEST_P(InsertAfterLines, MatchesTheTable) {
  const NCase& c = GetParam();
  EXPECT_EQ(insert_after_lines(c.lines, c.code, c.target, c.n), c.expected);
}

// Six lines with the anchor at index 1, indented, and four lines after it, so that a skip of three
// still leaves one line behind the insertion.
const Lines kScript = {"x\n", "    anchor;\n", "1\n", "2\n", "3\n", "4\n"};

// Skipping exactly the lines left and skipping more both end at the list's end: with four lines
// and the anchor first, 3 >= 4 - 1 selects lines.size(). SIZE_MAX takes the same branch without
// being added to anything. The row with U+3000 shows that stripping serves the comparison only, as
// the anchor line keeps its blanks in the result.
INSTANTIATE_TEST_SUITE_P(Cases, InsertAfterLines, testing::Values(
    NCase{"after the anchor and three lines", kScript, "X\n", "anchor;", 3,
          Lines{"x\n", "    anchor;\n", "1\n", "2\n", "3\n", "X\n", "4\n"}},
    NCase{"final line feed added", kScript, "X", "anchor;", 3,
          Lines{"x\n", "    anchor;\n", "1\n", "2\n", "3\n", "X\n", "4\n"}},
    NCase{"n of 0", kScript, "X\n", "anchor;", 0,
          Lines{"x\n", "    anchor;\n", "X\n", "1\n", "2\n", "3\n", "4\n"}},
    NCase{"exactly n lines follow", {"anchor;\n", "1\n", "2\n", "3\n"}, "X\n", "anchor;", 3,
          Lines{"anchor;\n", "1\n", "2\n", "3\n", "X\n"}},
    NCase{"fewer than n lines follow", {"anchor;\n", "1\n"}, "X\n", "anchor;", 3,
          Lines{"anchor;\n", "1\n", "X\n"}},
    NCase{"huge n", {"anchor;\n", "1\n"}, "X\n", "anchor;", SIZE_MAX,
          Lines{"anchor;\n", "1\n", "X\n"}},
    NCase{"anchor last, unterminated: code follows on its line", {"a\n", "anchor;"}, "\nX",
          "anchor;", 3, Lines{"a\n", "anchor;", "\nX\n"}},
    NCase{"trimmed on both sides", {"\t anchor; \u3000\n", "1\n"}, "X", "  anchor;\n", 0,
          Lines{"\t anchor; \u3000\n", "X\n", "1\n"}},
    NCase{"a longer line is no anchor", {"f(); anchor;\n", "1\n"}, "X", "anchor;", 0,
          kNotFound},
    NCase{"first anchor only", {"anchor;\n", "anchor;\n"}, "X", "anchor;", 0,
          Lines{"anchor;\n", "X\n", "anchor;\n"}},
    NCase{"blank target matches the first blank line", {"a\n", "  \n", "b\n"}, "X", " ", 0,
          Lines{"a\n", "  \n", "X\n", "b\n"}},
    NCase{"empty file", {}, "X", "anchor;", 3, kNotFound}));

// The blank before the closing quote must survive, since a trailing blank can decide whether an
// anchor matches.
TEST(NotFoundMessage, QuotesTheTargetAsGiven) {
  EXPECT_EQ(not_found_message("<a> "), "Target line '<a> ' not found in file. Code not added.");
}

}  // namespace
}  // namespace tidewell::installer

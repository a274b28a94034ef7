/*
 * Works on a text as a list of lines and returns changed copies, leaving the input list as it was.
 * split_lines and join_lines convert between the two forms without loss. Two of the insertion
 * rules look for the target anywhere in a line; the third compares whole lines after
 * strip_white_space, which decodes UTF-8 from both ends to recognise Unicode blanks. All three
 * take the first matching line and return nullopt when there is none.
 */
#include "core/insertion.h"

#include <algorithm>

namespace tidewell::installer {
namespace {

// The range 0x1c to 0x20 takes in four separator control characters as well as the blank. The
// range from 0x2000 stops at 0x200a, so the zero-width space U+200B is kept as text.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

// True for bytes of the form 10xxxxxx, which in UTF-8 never begin a character.
bool is_continuation(unsigned char b) { return (b & 0xc0) == 0x80; }

// The code point of the well-formed sequence text[at, at + length), or an impossible value
// for a malformed one, so that broken bytes never count as white space.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  // Above the highest code point, 0x10ffff, and so outside every range in is_white_space.
  constexpr char32_t kInvalid = 0xffffffff;
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the length: 0 for one byte, 110 for two, 1110 for three, 11110
  // for four. Anything else, a stray continuation byte included, gives 0.
  const std::size_t expected = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                                               : (lead >> 3) == 0x1e ? 4 : 0;
  if (expected == 0 || expected != length) return kInvalid;
  // Masks off the length bits of the lead, then adds six bits per following byte. For e2 80 a8 the
  // lead leaves 2, the next byte makes 0x80, and the last makes 0x2028, the line separator.
  char32_t c = static_cast<char32_t>(expected == 1 ? lead : lead & (0x7f >> expected));
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if (!is_continuation(b)) return kInvalid;
    c = (c << 6) | static_cast<char32_t>(b & 0x3f);
  }
  return c;
}

// Counts the byte at `at` and the continuation bytes after it, whatever the lead byte promises. A
// cut-off e2 80 before a blank gives 2, which decode rejects because e2 calls for 3.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
  return end - at;
}

}  // namespace

// An empty text gives no lines, and a final line feed does not add an empty line after it.
Lines split_lines(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    // One past the line feed, so that it stays with its line.
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string join_lines(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

// The result is a view into the argument, so the caller must keep that text alive. Text of white
// space only gives an empty view.
std::string_view strip_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const std::size_t length = sequence_length(utf8, begin);
    if (!is_white_space(decode(utf8, begin, length))) break;
    begin += length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead, because the last byte alone cannot tell
    // which character it ends.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(utf8[start]))) --start;
    if (!is_white_space(decode(utf8, start, end - start))) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

std::optional<Lines> insert_after_line(const Lines& lines, std::string_view code,
                                       std::string_view target) {
  const auto anchor = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(target) != std::string::npos;
  });
  if (anchor == lines.end()) return std::nullopt;
  Lines result(lines.begin(), anchor);
  // Edits a copy of the anchor line. "anchor\n" with the code "\nX\n" becomes the single entry
  // "anchor\nX\n"; without a final line feed in the code, the next line would join it.
  std::string joined = *anchor;
  while (!joined.empty() && joined.back() == '\n') joined.pop_back();
  joined += code;
  result.push_back(std::move(joined));
  result.insert(result.end(), anchor + 1, lines.end());
  return result;
}

std::optional<Lines> insert_after_two_lines(const Lines& lines, std::string_view code,
                                            std::string_view target) {
  const auto anchor = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(target) != std::string::npos;
  });
  if (anchor == lines.end()) return std::nullopt;
  Lines result(lines.begin(), anchor + 1);
  // When the anchor is the last line there is nothing to copy, and reading anchor + 1 would be
  // undefined.
  if (anchor + 1 != lines.end()) result.push_back(*(anchor + 1));
  result.emplace_back(code);
  // The line after the anchor is copied again in its own turn: it stands on both sides
  // of the code (the page's fragment relies on that to close the element it leaves open).
  result.insert(result.end(), anchor + 1, lines.end());
  return result;
}

std::optional<Lines> insert_after_lines(const Lines& lines, std::string code,
                                        std::string_view target, std::size_t n) {
  // Keeps the line after the insertion from joining the code; an empty code becomes a blank line.
  if (code.empty() || code.back() != '\n') code += '\n';
  const std::string_view wanted = strip_white_space(target);
  const auto anchor = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return strip_white_space(line) == wanted;
  });
  if (anchor == lines.end()) return std::nullopt;
  // At most lines.size(), so the subtraction below cannot wrap. With six lines and the anchor at
  // index 1 this is 2; for n = 3, 3 is less than the 4 lines left and the code goes in at index 5.
  const auto after_anchor = static_cast<std::size_t>(anchor - lines.begin()) + 1;
  // Compared with what follows the anchor rather than summed, so a huge n cannot overflow.
  const std::size_t insert_at =
      n >= lines.size() - after_anchor ? lines.size() : after_anchor + n;
  Lines result = lines;
  result.insert(result.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(code));
  return result;
}

std::string not_found_message(std::string_view target) {
  std::string message = "Target line '";
  message += target;
  message += "' not found in file. Code not added.";
  return message;
}

}  // namespace tidewell::installer

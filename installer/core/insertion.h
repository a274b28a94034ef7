// Anchored line insertion over a file's lines, apart from any file or interpreter.
//
// A text is a list of lines, each keeping its "\n"; only the last may lack it. The three
// rules differ in how the anchor is matched and where the code goes; each returns the new
// list of lines, or nothing when no line is an anchor (the file is then left alone).

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::installer {

using Lines = std::vector<std::string>;

// Splits at "\n" only, as readlines() does once universal newlines have turned every CR LF
// and lone CR into "\n".
Lines split_lines(std::string_view text);
std::string join_lines(const Lines& lines);

// The text without leading and trailing white space, by the interpreter's str.strip() set
// (all Unicode white space), on UTF-8 text.
std::string_view strip_white_space(std::string_view utf8);

// After the first line containing `target`: `code` takes the place of that line's "\n".
std::optional<Lines> insert_after_line(const Lines& lines, std::string_view code,
                                       std::string_view target);

// After the first line containing `target` and the line that follows it; that following
// line then comes once more, after `code`.
std::optional<Lines> insert_after_two_lines(const Lines& lines, std::string_view code,
                                            std::string_view target);

// As a line of its own after the first line equal to `target` once both are stripped and
// the `n` lines after it, or at the end when fewer follow; `code` gets a final "\n".
std::optional<Lines> insert_after_lines(const Lines& lines, std::string code,
                                        std::string_view target, std::size_t n);

std::string not_found_message(std::string_view target);

}  // namespace tidewell::installer

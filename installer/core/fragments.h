// The four fragments that add Tidewell to the host's settings page and page script, and
// the install steps that place them.

#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::installer {

// The strategy menu's "Tidewell" entry.
extern const std::string code1;
// The increment input, the mode menu and the check boxes of the ultimate mode; leaves
// the ultimate container open for the host line that follows it to close.
extern const std::string code2;
// The call of toggleTidewellOptions next to the host's call for another strategy.
extern const std::string code3;
// The declaration of toggleTidewellOptions.
extern const std::string code4;

enum class HostFile { page, script };
enum class Insertion { after_line, after_two_lines, after_lines };

struct InstallStep {
  HostFile file;
  Insertion insertion;
  const std::string& code;
  const std::string& anchor;
  // Lines after the anchor that the code follows (after_lines only).
  std::size_t n;
  // Text that only an earlier installation of this step leaves in the file.
  std::string_view installed_marker;
};

// In the order they run.
extern const std::array<InstallStep, 4> install_steps;

bool already_installed(std::string_view text, const InstallStep& step);
std::string already_installed_message(const InstallStep& step);

}  // namespace tidewell::installer

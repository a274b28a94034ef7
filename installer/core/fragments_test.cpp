/*
 * Pins down the fragments and install steps character by character, because they must fit host
 * files that these tests do not read. The markup is split with split_lines and compared with a
 * table, while the script is checked for its first lines, its tail and the order of key
 * statements. The last two tests cover the anchors and the markers that tell whether a step was
 * made before. An intended change to a fragment needs the same change here.
 */
#include "core/fragments.h"

#include <gtest/gtest.h>

#include <iterator>

#include "core/insertion.h"

namespace tidewell::installer {
namespace {

// Spells expected indents as numbers, independently of the indent helper that builds the
// fragments.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Both strings begin and end with a line feed; without the first the code would run on from the
// anchor, without the last the next host line would run on from the code.
TEST(Fragments, MenuEntryAndCallStandOnLinesOfTheirOwn) {
  EXPECT_EQ(code1, "\n" + blanks(44) + R"(<option value="Tidewell">Tidewell</option>)" + "\n");
  EXPECT_EQ(code3, "\ntoggleTidewellOptions();\n");
}

// Each table row gives the blanks and the content of one line. The row {36, ""} is a line of 36
// blanks, unlike the rows {0, ""}, which are truly empty.
TEST(Fragments, ControlsLineByLine) {
  // indent in blanks, content after it
  const std::pair<std::size_t, std::string> kLines[] = {
      {0, ""},
      {36, R"(<div id="tidewell_prog_container" class="hidden">)"},
      {40, R"(<input type="number" id="tidewell_prog_input" name="tidewell_prog" placeholder="Plus? Min: 0.1" min="0.1" step="0.1">)"},
      {36, "</div>"},
      {0, ""},
      {36, R"(<div id="tidewell_container" class="hidden">)"},
      {40, R"(<select id="option_menu_tidewell" name="option_menu_tidewell">)"},
      {44, R"(<option value="" disabled selected>Select a Tidewell option:</option>)"},
      {44, R"(<option value="red">Tidewell on Red</option>)"},
      {44, R"(<option value="black">Tidewell on Black</option>)"},
      {44, R"(<option value="low">Tidewell on 1-18</option>)"},
      {44, R"(<option value="high">Tidewell on 19-36</option>)"},
      {44, R"(<option value="even">Tidewell on Even</option>)"},
      {44, R"(<option value="odd">Tidewell on Odd</option>)"},
      {44, R"(<option value="ftw_color">Tidewell F.T.W Color</option>)"},
      {44, R"(<option value="ftw_parity">Tidewell F.T.W Parity</option>)"},
      {44, R"(<option value="ftw_range">Tidewell F.T.W Range</option>)"},
      {44, R"(<option value="ultimate">Ultimate</option>)"},
      {40, "</select>"},
      {36, "</div>"},
      {36, ""},
      {36, "<!-- Put this INSIDE your <form> -->"},
      {36, R"(<div id="tw_ultimate_mode_container" class="collapse">)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="red">Red</label></div>)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="black">Black</label></div>)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="even">Even</label></div>)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="odd">Odd</label></div>)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="low">Low</label></div>)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="high">High</label></div>)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="ftw_color">F.T.W. Color</label></div>)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="ftw_parity">F.T.W. Parity</label></div>)"},
      {36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="ftw_range">F.T.W. Range</label></div>)"},
      {0, ""},
      {36, "<!-- Where we'll inject hidden inputs named selected_modes[] right before submit -->"},
      {36, R"(<div class="ck-hidden"></div>)" + blanks(11)},
  };
  // split_lines keeps each line feed, so the comparison below also proves that the last line is
  // terminated.
  const Lines lines = split_lines(code2);
  // Has to stop the test on a mismatch, since the loop uses an index into lines to read kLines as
  // well.
  ASSERT_EQ(lines.size(), std::size(kLines));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The reported number counts from 1, as an editor does.
    EXPECT_EQ(lines[i], blanks(kLines[i].first) + kLines[i].second + "\n") << "line " << i + 1;
  }
}

// Checks the parts that matter for placement and start-up, not the whole script. The tail is nine
// characters long: the brace and two line feeds, five blanks, and a last line feed.
TEST(Fragments, ScriptFunctionShape) {
  const Lines lines = split_lines(code4);
  // Guards the two index accesses that follow.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\n");
  EXPECT_EQ(lines[1], "function toggleTidewellOptions() {\n");
  // After the closing brace: its line feed, an empty line, five blanks and a line feed.
  EXPECT_EQ(code4.substr(code4.size() - 9), "}\n\n" + blanks(5) + "\n");

  // The nine lookups in order, then the console error before anything else happens.
  const char* kIds[] = {"option_menu_strategy",    "tidewell_prog_container",
                        "tidewell_prog_input",     "tidewell_container",
                        "option_menu_tidewell",    "option_menu_table",
                        "option_menu_casino",      "option_menu_currency",
                        "tw_ultimate_mode_container"};
  // Carried from the first loop into the second, so the lookups and the later statements form one
  // sequence: a piece that occurs only before its predecessor is not found.
  std::size_t at = 0;
  for (const char* id : kIds) {
    // The quotes and the bracket are part of the search, so "tidewell_container" cannot be
    // satisfied by a longer id that ends or begins alike.
    const std::size_t found = code4.find("getElementById(\"" + std::string(id) + "\")", at);
    // Ends the test at the first gap; going on with npos as the starting point would make each
    // later search fail too.
    ASSERT_NE(found, std::string::npos) << id;
    at = found;
  }
  // Initial calls, then the five listeners, in this order.
  const char* kOrder[] = {
      R"(console.error("Required elements are missing from the DOM.");)",
      "\n    updateTidewellProgConstraints();\n    updateUltimateVisibility();\n",
      R"(console.log("Strategy changed to:", strategyMenu.value);)",
      R"(console.log("Tidewell mode changed to:", modeMenu.value);)",
      R"(console.log("Casino changed to:", casinoMenu.value);)",
      R"(console.log("Table changed to:", tableMenu.value);)",
      R"(console.log("Currency changed to:", currencyMenu.value);)",
  };
  // The piece with the two initial calls has exactly four blanks after its line feeds. The same
  // pair inside the strategy listener is indented by twelve and so does not match.
  for (const char* piece : kOrder) {
    const std::size_t found = code4.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found;
  }
}

// Writes the anchors out a second time, so that an accidental edit in fragments.cpp, such as a
// trimmed blank, shows up here.
TEST(InstallSteps, AnchorsAsTheHostFilesHoldThem) {
  const auto& s = install_steps;
  EXPECT_EQ(s[0].anchor, R"(<option value="Crownsweep">Crownsweep</option> )");
  // Forty-one characters: 40 blanks and then the tag, which rules out a 41st blank.
  EXPECT_EQ(s[1].anchor.substr(0, 41), blanks(40) + "<");
  EXPECT_EQ(s[1].anchor.substr(40), R"(<input type="number" id="trackYourPick_center_input" name="trackYourPick_center" placeholder="Your pick" min="1" max="36">)");
  EXPECT_EQ(s[2].anchor, "toggleTilesOptions();");
  EXPECT_EQ(s[3].anchor, R"(trackPickInput.value = "";)");
  EXPECT_EQ(s[3].n, 3u);
  // Compares addresses, not text: a step must refer to the shared constant itself, and an equal
  // copy would fail.
  EXPECT_EQ(&s[0].code, &code1);
  EXPECT_EQ(&s[1].code, &code2);
  EXPECT_EQ(&s[2].code, &code3);
  EXPECT_EQ(&s[3].code, &code4);
}

// Stricter than one file needs, as page markers are also tried on script fragments and the
// reverse. For example, "toggleTidewellOptions();" is absent from code4, where the declaration has
// a blank and a brace after the parentheses.
TEST(InstallSteps, EachMarkerIsInItsOwnFragmentOnlyAndNotInTheAnchors) {
  // A marker found in another fragment of the same file would skip a step never made.
  for (const auto& step : install_steps) {
    EXPECT_TRUE(already_installed(step.code, step)) << step.installed_marker;
    for (const auto& other : install_steps) {
      // Includes the step's own anchor: a marker found there would make an untouched host file
      // look installed.
      EXPECT_FALSE(already_installed(other.anchor, step)) << step.installed_marker;
      // Tells the steps apart by address, so only the step itself is exempt.
      if (&other != &step) {
        EXPECT_FALSE(already_installed(other.code, step)) << step.installed_marker;
      }
    }
  }
  EXPECT_EQ(already_installed_message(install_steps[2]),
            "Tidewell code already in file ('toggleTidewellOptions();' found). Code not added.");
}

}  // namespace
}  // namespace tidewell::installer

/*
 * Builds the HTML and JavaScript text that goes into the host's page and script, and pairs each
 * piece with the place where it belongs. The strings are constants set up at program start in the
 * order they stand here, and install_steps refers to them instead of holding copies. The script in
 * code4 looks up elements and compares option values that the markup in code2 defines, so the two
 * have to change together. The two functions at the end only search a text and word a message;
 * neither inserts anything.
 */
#include "core/fragments.h"

namespace tidewell::installer {
namespace {

// Makes one complete line: the blanks, the text, a line feed. An empty text keeps its blanks, so
// indent(36, "") is 36 spaces and a line feed, not an empty line.
std::string indent(std::size_t blanks, std::string_view text) {
  return std::string(blanks, ' ') + std::string(text) + "\n";
}

// Appends the markup line by line, so that each indent stands as a number. White space counts as
// content here: the test compares every line with its exact number of blanks.
std::string make_code2() {
  // The fragment goes in as a list entry of its own, so after a host line that ends in a line feed
  // this one shows up as an empty line above the markup.
  std::string s = "\n";
  s += indent(36, R"(<div id="tidewell_prog_container" class="hidden">)");
  // The 0.1 in placeholder, min and step is only a starting value; code4 overwrites all three once
  // toggleTidewellOptions has found its elements.
  s += indent(40, R"(<input type="number" id="tidewell_prog_input" name="tidewell_prog" placeholder="Plus? Min: 0.1" min="0.1" step="0.1">)");
  s += indent(36, "</div>");
  s += "\n";
  s += indent(36, R"(<div id="tidewell_container" class="hidden">)");
  s += indent(40, R"(<select id="option_menu_tidewell" name="option_menu_tidewell">)");
  // The empty value makes this entry a prompt instead of a choice: while code4 has the menu marked
  // as required, the browser does not submit the form until another entry is picked.
  s += indent(44, R"(<option value="" disabled selected>Select a Tidewell option:</option>)");
  s += indent(44, R"(<option value="red">Tidewell on Red</option>)");
  s += indent(44, R"(<option value="black">Tidewell on Black</option>)");
  s += indent(44, R"(<option value="low">Tidewell on 1-18</option>)");
  s += indent(44, R"(<option value="high">Tidewell on 19-36</option>)");
  s += indent(44, R"(<option value="even">Tidewell on Even</option>)");
  s += indent(44, R"(<option value="odd">Tidewell on Odd</option>)");
  s += indent(44, R"(<option value="ftw_color">Tidewell F.T.W Color</option>)");
  s += indent(44, R"(<option value="ftw_parity">Tidewell F.T.W Parity</option>)");
  s += indent(44, R"(<option value="ftw_range">Tidewell F.T.W Range</option>)");
  // code4 compares the menu's value with "ultimate" to open the check boxes below, so this value
  // must stay the same in both places.
  s += indent(44, R"(<option value="ultimate">Ultimate</option>)");
  s += indent(40, "</select>");
  s += indent(36, "</div>");
  s += indent(36, "");
  s += indent(36, "<!-- Put this INSIDE your <form> -->");
  // Of the tags opened in this fragment, only this div is still open at the end. With a closing
  // tag added here, the host line that follows would close an outer element instead.
  s += indent(36, R"(<div id="tw_ultimate_mode_container" class="collapse">)");
  // The nine boxes share one name, so a submitted form carries one selected_modes entry per ticked
  // box. Their values repeat those of the menu above, without "ultimate".
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="red">Red</label></div>)");
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="black">Black</label></div>)");
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="even">Even</label></div>)");
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="odd">Odd</label></div>)");
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="low">Low</label></div>)");
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="high">High</label></div>)");
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="ftw_color">F.T.W. Color</label></div>)");
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="ftw_parity">F.T.W. Parity</label></div>)");
  s += indent(36, R"(<div class="ck-mode"><label><input type="checkbox" name="selected_modes" value="ftw_range">F.T.W. Range</label></div>)");
  s += "\n";
  s += indent(36, "<!-- Where we'll inject hidden inputs named selected_modes[] right before submit -->");
  // The eleven blanks after the closing tag lie inside the raw string and so reach the page; the
  // test counts them.
  s += indent(36, R"(<div class="ck-hidden"></div>           )");
  return s;
}

}  // namespace

// The leading line feed replaces the one that insert_after_line takes off the anchor line, and the
// final one, from indent, keeps the next host line separate.
const std::string code1 =
    std::string("\n").append(indent(44, R"(<option value="Tidewell">Tidewell</option>)"));

const std::string code2 = make_code2();

// Needs a line feed at both ends for the same reason as code1.
const std::string code3 = "\ntoggleTidewellOptions();\n";

// The function finds nine elements first and returns with a console error if one is missing,
// before any listener is attached. A change of casino, table or currency recomputes the minimum,
// uses it for min and step alike and clears what was typed; a minimum that is not finite becomes
// "1". Closing the ultimate container waits 300 ms, as long as the 0.3s transition, before hiding
// it, and the second look at the open class keeps a container reopened meanwhile visible.
// getBaseUnitList and computeBounds are not declared here, so the host script must have them in
// scope.
const std::string code4 = R"JS(
function toggleTidewellOptions() {
    const strategyMenu = document.getElementById("option_menu_strategy");
    const progContainer = document.getElementById("tidewell_prog_container");
    const progInput = document.getElementById("tidewell_prog_input");
    const modeContainer = document.getElementById("tidewell_container");
    const modeMenu = document.getElementById("option_menu_tidewell");
    const tableMenu = document.getElementById("option_menu_table");
    const casinoMenu = document.getElementById("option_menu_casino");
    const currencyMenu = document.getElementById("option_menu_currency");
    const ultimateContainer = document.getElementById("tw_ultimate_mode_container");

    if (!strategyMenu || !progContainer || !progInput || !modeContainer || !modeMenu ||
        !tableMenu || !casinoMenu || !currencyMenu || !ultimateContainer) {
        console.error("Required elements are missing from the DOM.");
        return;
    }

    function collapseUltimateContainer(show) {
        if (show) {
            ultimateContainer.classList.add("open");
            ultimateContainer.style.display = "block";
            ultimateContainer.style.maxHeight = "1000px";
            ultimateContainer.style.overflow = "visible";
            ultimateContainer.style.transition = "max-height 0.3s ease";
        } else {
            ultimateContainer.classList.remove("open");
            ultimateContainer.style.maxHeight = "0";
            ultimateContainer.style.overflow = "hidden";
            setTimeout(function () {
                if (!ultimateContainer.classList.contains("open")) {
                    ultimateContainer.style.display = "none";
                }
            }, 300);
        }
    }

    function updateUltimateVisibility() {
        collapseUltimateContainer(strategyMenu.value === "Tidewell" && modeMenu.value === "ultimate");
    }

    function setProgressionAttributes(input, min, step, placeholder) {
        input.value = "";
        input.setAttribute("min", min);
        input.setAttribute("step", step);
        input.setAttribute("placeholder", placeholder);
    }

    function updateTidewellProgConstraints() {
        const casino = casinoMenu.value;
        const table = tableMenu.value;
        const currency = currencyMenu.value;
        const list = getBaseUnitList(casino, table, currency);
        const min = computeBounds(list).min;
        const minStr = Number.isFinite(min) ? String(min) : "1";
        setProgressionAttributes(progInput, minStr, minStr, "Plus? Min: " + minStr);
    }

    updateTidewellProgConstraints();
    updateUltimateVisibility();

    strategyMenu.addEventListener("change", function () {
        console.log("Strategy changed to:", strategyMenu.value);
        if (strategyMenu.value === "Tidewell") {
            modeContainer.classList.remove("hidden");
            progContainer.classList.remove("hidden");
            modeMenu.setAttribute("required", "required");
            progInput.setAttribute("required", "required");
            updateTidewellProgConstraints();
            updateUltimateVisibility();
        } else {
            modeContainer.classList.add("hidden");
            progContainer.classList.add("hidden");
            modeMenu.removeAttribute("required");
            progInput.removeAttribute("required");
            modeMenu.value = "";
            progInput.value = "";
            collapseUltimateContainer(false);
        }
    });

    modeMenu.addEventListener("change", function () {
        console.log("Tidewell mode changed to:", modeMenu.value);
        updateUltimateVisibility();
    });

    casinoMenu.addEventListener("change", function () {
        console.log("Casino changed to:", casinoMenu.value);
        updateTidewellProgConstraints();
    });

    tableMenu.addEventListener("change", function () {
        console.log("Table changed to:", tableMenu.value);
        updateTidewellProgConstraints();
    });

    currencyMenu.addEventListener("change", function () {
        console.log("Currency changed to:", currencyMenu.value);
        updateTidewellProgConstraints();
    });
}

     
)JS";

// The anchors as the host's files hold them; the trailing blank of the first and the 40
// blanks before the second are part of what must match.
const std::string page_menu_anchor = R"(<option value="Crownsweep">Crownsweep</option> )";
// Found as a substring, so a host line with more than 40 blanks matches too, while one with fewer
// does not.
const std::string page_controls_anchor =
    std::string(40, ' ') +
    R"(<input type="number" id="trackYourPick_center_input" name="trackYourPick_center" placeholder="Your pick" min="1" max="36">)";
// The semicolon matters: a declaration such as "function toggleTilesOptions() {" does not contain
// this text, a call statement does.
const std::string script_call_anchor = "toggleTilesOptions();";
// Compared with a whole stripped line, so the host's indentation is left out, and a longer line
// that merely contains this statement is no anchor.
const std::string script_function_anchor = R"(trackPickInput.value = "";)";

// No fragment contains any of the anchors, so a step already made cannot become the first match of
// a later one. Keep it so when editing either. The code and anchor members are references, which
// is why they name constants that live as long as the program.
const std::array<InstallStep, 4> install_steps = {{
    {HostFile::page, Insertion::after_line, code1, page_menu_anchor, 0,
     R"(<option value="Tidewell">Tidewell</option>)"},
    {HostFile::page, Insertion::after_two_lines, code2, page_controls_anchor, 0,
     R"(id="tidewell_prog_container")"},
    {HostFile::script, Insertion::after_line, code3, script_call_anchor, 0,
     "toggleTidewellOptions();"},
    {HostFile::script, Insertion::after_lines, code4, script_function_anchor, 3,
     "function toggleTidewellOptions"},
}};

// A plain, case-sensitive substring search over the whole text. The marker must therefore remain
// part of the step's own fragment, or a second run would not notice the first.
bool already_installed(std::string_view text, const InstallStep& step) {
  return text.find(step.installed_marker) != std::string_view::npos;
}

// Puts the marker in single quotes unchanged, since the page markers hold double quotes
// themselves.
std::string already_installed_message(const InstallStep& step) {
  std::string message = "Tidewell code already in file ('";
  message += step.installed_marker;
  message += "' found). Code not added.";
  return message;
}

}  // namespace tidewell::installer

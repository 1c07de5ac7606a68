// The fixed screens of obl: the title block that opens every run and heads
// the help screen, the help screen (for "obl ?" and after every finished
// conversion), and the progress word shown during the conversion.
#ifndef OBL_RUN_SCREENS_H_
#define OBL_RUN_SCREENS_H_

namespace obl {

inline constexpr const char* kTitleLine = "OBL  -  written by the obl developers  -  ver. 1.0";
inline constexpr const char* kSubtitleLine =
    "Oblique axonometry with hide lines of DXF files 10, 11, 12";
inline constexpr int kHelpLineCount = 12;
extern const char* const kHelpLines[kHelpLineCount];
inline constexpr const char* kProgressWord = "COMPUTING";
// What "obl WORD" prints for any first argument other than "?".
inline constexpr const char* kHintLine = "Type OBL ?   for help";

// Clears the screen to blue and draws rows 1 to 3 in light gray: the title
// line and the subtitle in yellow from column 10, and a row of horizontal
// line characters. Leaves light cyan on blue, the colours of the rest of the run.
void ShowTitle();

// The title block and the twelve help lines on rows 5 to 16; leaves the
// cursor at (1, 24).
void ShowHelp();

// Writes "COMPUTING" at (36, 25) and hands it to the terminal at once, so it
// is seen before the (possibly long) conversion pass starts.
void ShowProgress();

}  // namespace obl

#endif  // OBL_RUN_SCREENS_H_

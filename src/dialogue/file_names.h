// The file-name rules of the dialogue: how a typed entry becomes a drawing
// name, and which output names are refused. Pure functions, apart from
// IsSameFile, which asks the file system.
#ifndef OBL_DIALOGUE_FILE_NAMES_H_
#define OBL_DIALOGUE_FILE_NAMES_H_

#include <string>
#include <string_view>

namespace obl {

inline constexpr int kMaxBaseChars = 8;
inline constexpr const char* kDrawingExtension = ".dxf";

// The base of an entry: its characters before the first '.' or blank, cut to
// kMaxBaseChars. A leading '.' gives an empty base.
std::string BaseFromEntry(std::string_view entry);

// The drawing name of an entry: its base followed by ".dxf".
std::string FileNameFromEntry(std::string_view entry);

// True when name holds no '/': both questions take a file of the working
// folder only. A path cut to eight characters would silently name another
// place ("/home/user/x" would become "/home/us.dxf"), so none is taken.
bool IsBareName(std::string_view name);

enum class OutputVerdict {
  kTake,
  kNotBareName,   // a '/' in the name (IsBareName)
  kSameAsInput,   // the input's own name, or another name of the input file
  kBadShortName,  // a base of 0 or 1 characters whose first character is not '0'..'z'
};

// Judges an output name derived from an entry. `names_input_file` says that
// the name, though different, leads to the input file itself (a link).
// REQUIRES: name ends in ".dxf" (as FileNameFromEntry makes it).
OutputVerdict JudgeOutputName(const std::string& name, const std::string& input_name,
                              bool names_input_file);

// Why an output name is refused, in words: "out/x.dxf: no '/' in a name",
// "cube.dxf is the input file", "!.dxf: a one-character name is a letter,
// a digit or one of :;<=>?@[\]^_`". REQUIRES: verdict is not kTake.
std::string DescribeOutputRefusal(OutputVerdict verdict, const std::string& name);

// Why an input name is refused, in words, from what the file system says:
// "no file nosuch.dxf", "tables.dxf is a folder", "cannot read locked.dxf",
// or the '/' rule.
std::string DescribeInputRefusal(const std::string& name);

// True when path exists and is the file open on input_fd (same device and
// inode). False when path does not exist or either cannot be examined.
bool IsSameFile(int input_fd, const std::string& path);

}  // namespace obl

#endif  // OBL_DIALOGUE_FILE_NAMES_H_

#include "dialogue/file_names.h"

#include <sys/stat.h>

namespace obl {

std::string BaseFromEntry(std::string_view entry) {
  size_t n = 0;
  while (n < entry.size() && n < static_cast<size_t>(kMaxBaseChars) && entry[n] != '.' &&
         entry[n] != ' ') {
    ++n;
  }
  return std::string(entry.substr(0, n));
}

std::string FileNameFromEntry(std::string_view entry) {
  return BaseFromEntry(entry) + kDrawingExtension;
}

bool IsBareName(std::string_view name) { return name.find('/') == std::string_view::npos; }

OutputVerdict JudgeOutputName(const std::string& name, const std::string& input_name,
                              bool names_input_file) {
  if (name == input_name || names_input_file) return OutputVerdict::kSameAsInput;
  const size_t base_chars = name.size() - std::string_view(kDrawingExtension).size();
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (base_chars < 2 && (first < '0' || first > 'z')) return OutputVerdict::kBadShortName;
  if (!IsBareName(name)) return OutputVerdict::kNotBareName;
  return OutputVerdict::kTake;
}

std::string DescribeOutputRefusal(OutputVerdict verdict, const std::string& name) {
  switch (verdict) {
    case OutputVerdict::kNotBareName:
      return name + ": no '/' in a name";
    case OutputVerdict::kSameAsInput:
      return name + " is the input file";
    case OutputVerdict::kBadShortName:
      return name + ": a one-character name is a letter, a digit or one of :;<=>?@[\\]^_`";
    case OutputVerdict::kTake:
      break;
  }
  return name;
}

std::string DescribeInputRefusal(const std::string& name) {
  if (!IsBareName(name)) return name + ": no '/' in a name";
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) return "no file " + name;
  if (S_ISDIR(info.st_mode)) return name + " is a folder";
  return "cannot read " + name;
}

bool IsSameFile(int input_fd, const std::string& path) {
  struct stat input_stat {};
  struct stat path_stat {};
  if (fstat(input_fd, &input_stat) != 0 || stat(path.c_str(), &path_stat) != 0) return false;
  return input_stat.st_dev == path_stat.st_dev && input_stat.st_ino == path_stat.st_ino;
}

}  // namespace obl

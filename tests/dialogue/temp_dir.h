// A fresh temporary directory made the working directory for one test
// (the dialogue names files relative to it), removed afterwards.
#ifndef OBL_TESTS_DIALOGUE_TEMP_DIR_H_
#define OBL_TESTS_DIALOGUE_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace obl {

struct TempWorkDir {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::path path;
  TempWorkDir() {
    std::string pattern = testing::TempDir() + "obl_dialogue_XXXXXX";
    path = mkdtemp(pattern.data());
    std::filesystem::current_path(path);
  }
  ~TempWorkDir() {
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(path);
  }
};

inline void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace obl

#endif  // OBL_TESTS_DIALOGUE_TEMP_DIR_H_

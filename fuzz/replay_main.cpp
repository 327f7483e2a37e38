// Runs a fuzz target's LLVMFuzzerTestOneInput over saved inputs, where the
// fuzzing engine is not available: each file named, and each file of each
// directory named, in name order. A directory that does not exist holds no
// inputs; running no input at all is an error. A failed check aborts.
//   replay PATH...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool RUN_FILE(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
  // A copy of exactly the input's size, so that a read past it is caught
  // where memory checking is on.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  static uint8_t none = 0;
  LLVMFuzzerTestOneInput(data.empty() ? &none : data.data(), data.size());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  int inputs = 0;
  bool ok = true;
  for (int a = 1; a < argc; ++a) {
    const fs::path path = argv[a];
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry &e : fs::directory_iterator(path))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const fs::path &f : files) {
        ok = RUN_FILE(f) && ok;
        ++inputs;
      }
    } else if (fs::exists(path, error)) {
      ok = RUN_FILE(path) && ok;
      ++inputs;
    } else {
      std::fprintf(stderr, "%s: no inputs\n", path.c_str());
    }
  }
  std::fprintf(stderr, "%d inputs replayed\n", inputs);
  return ok && inputs > 0 ? 0 : 1;
}

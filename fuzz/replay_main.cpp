// Replays inputs through a fuzz target's entry without libFuzzer: every file named, and every
// file of every directory named, once, in name order. A crash ends the program as it would end
// the fuzzer. An input slower than a second is reported; one slower than ten (a hang come back,
// not a busy machine) fails the replay.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(argv[i], ec))
        if (e.is_regular_file()) names.push_back(fs::absolute(e.path()).string());
      std::sort(names.begin(), names.end());
      files.insert(files.end(), names.begin(), names.end());
    } else {
      files.push_back(fs::absolute(argv[i]).string());
    }
  }
  // The targets may change the current directory.
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  int slow = 0, hung = 0;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(data.data(), data.size());
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (secs > 1.0) {
      std::fprintf(stderr, "slow input (%.2f s): %s\n", secs, f.c_str());
      ++slow;
      if (secs > 10.0) ++hung;
    }
  }
  std::printf("%zu inputs replayed, %d slow\n", files.size(), slow);
  return hung == 0 && !files.empty() ? 0 : 1;
}

// libFuzzer target: any bytes as a recovered file, examined as the report
// examines it, with and without decoding every frame. It must never crash,
// hang or leak, whatever the file holds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "report/media_probe.h"

namespace {

// One scratch file per process, removed at exit.
class ScratchFile {
 public:
  ScratchFile()
      : path_((std::filesystem::temp_directory_path() / ("frambit-fuzz-" + std::to_string(::getpid()) + ".avi")).string()) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& Write(const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path_;
  }

 private:
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchFile scratch;
  const std::string& path = scratch.Write(data, size);
  const frambit::MediaFacts sampled = frambit::ProbeMedia(path);
  FUZZ_CHECK(!sampled.playsCleanly || sampled.problem.empty());
  frambit::ProbeOptions verify;
  verify.verify = true;
  const frambit::MediaFacts whole = frambit::ProbeMedia(path, verify);
  FUZZ_CHECK(whole.videoFrames == sampled.videoFrames);
  return 0;
}

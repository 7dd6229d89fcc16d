// The sample capture's search for the end of the header, over a sample file
// held in memory: it refuses what is no AVI with a message, and what it
// finds ends with "movi" inside the file.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "engine/sessions/sample_capture.h"
#include "fuzz/fuzz_input.h"
#include "platform/user_error.h"

namespace {

// Samples are small files; one MiB already crosses several of the capture's
// blocks.
constexpr std::int64_t kMaxSampleBytes = std::int64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto open = [input](const std::string&) -> std::unique_ptr<frambit::platform::InputStream> {
    return std::make_unique<frambit::fuzz::SparseImage>(input, kMaxSampleBytes);
  };
  std::int64_t end = 0;
  try {
    end = frambit::FindMoviEnd("sample.avi", open);
  } catch (const frambit::UserError&) {
    return 0;
  }
  frambit::fuzz::SparseImage sample(input, kMaxSampleBytes);
  FUZZ_CHECK(end >= 4 && end <= sample.Size());
  std::array<std::byte, 4> tag{};
  sample.ReadAt(end - 4, tag);
  FUZZ_CHECK(std::memcmp(tag.data(), "movi", 4) == 0);
  return 0;
}

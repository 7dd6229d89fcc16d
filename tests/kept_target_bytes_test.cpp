#include "engine/writing/kept_target_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/little_endian.h"
#include "tests/support/memory_stream.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

namespace frambit {
namespace {

using test::Counting;

constexpr std::int64_t kTargetBytes = 4000;
constexpr std::int64_t kBefore = 100;
constexpr std::int64_t kAfter = 10;
constexpr std::int64_t kBelieved = 300;

FragmentHit Hit(std::int64_t offset, std::uint32_t claimed) {
  return {offset, static_cast<std::int32_t>(claimed + 8u), FourCc("00dc")};
}

// The store fed as a scan feeds it, in blocks of blockSize, each hit once
// its eight bytes are read; then the whole target read back through it.
class KeptTargetBytesTest : public testing::TestWithParam<std::size_t> {
 protected:
  struct Outcome {
    std::vector<std::byte> readBack;
    std::int64_t kept = 0;
    std::int64_t readAgain = 0;
  };

  Outcome Run(const HitList& hits) {
    platform::OutputFolder folder(dir.Path().string());
    SessionOutput output(view, folder, "target.img");
    const auto target = std::make_shared<test::MemoryStream>(bytes);
    KeptTargetBytes store(output, {kBefore, kAfter, [](std::uint32_t) { return kBelieved; }},
                          test::OpenerWith("target.img", target)("target.img"));
    HitList found;
    for (std::int64_t at = 0; at < kTargetBytes;) {
      const std::int64_t end = std::min<std::int64_t>(at + static_cast<std::int64_t>(GetParam()), kTargetBytes);
      const std::int64_t known = end == kTargetBytes ? end : end - 7;
      for (const FragmentHit& hit : hits)
        if (hit.offset >= (found.empty() ? 0 : found.back().offset + 1) && hit.offset < known) found.push_back(hit);
      store.Scanned(found, {at, std::span(bytes).subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)),
                            known});
      at = end;
    }
    store.Finish(hits);
    Outcome outcome;
    outcome.readBack.resize(bytes.size());
    const platform::ReadOutcome got = store.ReadAt(0, outcome.readBack);
    EXPECT_EQ(got.bytesRead, bytes.size());
    outcome.kept = store.KeptBytes();
    outcome.readAgain = store.TargetBytesRead();
    EXPECT_EQ(target->BytesRead(), outcome.readAgain);
    return outcome;
  }

  test::TempDir dir;
  test::RecordingView view;
  std::vector<std::byte> bytes = Counting(kTargetBytes);
};

// Around each header: the margin before it where no kept bytes reach it,
// what its size claims up to what is believed, and the margin behind; all
// of it clipped to the target. Reading back gives the target's bytes, the
// kept ones from the scratch file and only the others from the target,
// however the blocks fall.
TEST_P(KeptTargetBytesTest, KeepsTheBytesAroundEachHeaderAndReadsOnlyTheRestAgain) {
  const HitList hits{
      Hit(20, 5),            // [0, 43): its margin before is cut at the target's start
      Hit(1000, 200),        // [900, 1218)
      Hit(1300, 0x7FFFFFF0),  // its claim believed up to 300: [1218, 1618), the margin joined to the kept bytes
      Hit(3950, 100),        // [3850, 4000)
  };
  const Outcome outcome = Run(hits);
  EXPECT_EQ(outcome.readBack, bytes);
  constexpr std::int64_t kKept = 43 + (1618 - 900) + (4000 - 3850);
  EXPECT_EQ(outcome.kept, kKept);
  EXPECT_EQ(outcome.readAgain, kTargetBytes - kKept);
}

TEST_P(KeptTargetBytesTest, WithoutHeadersNothingIsKept) {
  const Outcome outcome = Run({});
  EXPECT_EQ(outcome.readBack, bytes);
  EXPECT_EQ(outcome.kept, 0);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, KeptTargetBytesTest, testing::Values(4000, 512, 64, 13, 8));

}  // namespace
}  // namespace frambit

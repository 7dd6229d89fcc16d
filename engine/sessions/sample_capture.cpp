#include "engine/sessions/sample_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/busy_cycle.h"
#include "engine/format/avi_header.h"
#include "engine/texts.h"
#include "platform/output_file.h"
#include "platform/program_paths.h"
#include "platform/system_error_text.h"
#include "platform/user_error.h"

namespace frambit {
namespace {

constexpr std::size_t kSearchBlockBytes = 262144;
constexpr std::array<std::byte, 4> kMovi{std::byte{'m'}, std::byte{'o'}, std::byte{'v'}, std::byte{'i'}};

// Reads exactly out.size() bytes or throws: a sample must be read whole.
void ReadExactly(platform::InputStream& stream, const std::string& path, std::int64_t offset,
                 std::span<std::byte> out) {
  const platform::ReadOutcome got = stream.ReadAt(offset, out);
  if (got.bytesRead == out.size()) return;
  throw UserError(platform::CannotOpenText(path, got.errorCode != 0 ? got.errorCode : EIO));
}

// A name of fixed length for the copy of a sample's header: the sample's own
// name may fill the whole of what a file system allows for a name, and the
// copy's suffixes would not fit behind it. FNV-1a, 64 bits.
std::string CacheFileName(const std::string& samplePath) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : std::filesystem::path(samplePath).filename().string()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return fmt::format("{:016x}.bin", hash);
}

bool StartsAsAvi(std::span<const std::byte> first) {
  constexpr char kRiff[] = "RIFF";
  constexpr char kAvi[] = "AVI ";
  return first.size() >= 12 && std::memcmp(first.data(), kRiff, 4) == 0 && std::memcmp(first.data() + 8, kAvi, 4) == 0;
}

}  // namespace

std::int64_t FindMoviEnd(const std::string& samplePath, const platform::InputOpener& openInput) {
  const auto sample = openInput(samplePath);
  const std::int64_t size = sample->Size();
  if (size == 0) throw UserError(texts::kSampleEmpty + samplePath);
  std::array<std::byte, 12> riff{};
  const auto start = std::span(riff).first(static_cast<std::size_t>(std::min<std::int64_t>(size, riff.size())));
  ReadExactly(*sample, samplePath, 0, start);
  if (!StartsAsAvi(start)) throw UserError(texts::kSampleNotAvi + samplePath);
  const auto movieList =
      FindMovieList(static_cast<std::uint64_t>(size), [&](std::uint64_t offset, std::span<std::byte> out) {
        ReadExactly(*sample, samplePath, static_cast<std::int64_t>(offset), out);
      });
  if (movieList) return static_cast<std::int64_t>(*movieList) + 12;

  // A sample whose chunks cannot be walked: its first "movi" anywhere. The
  // last three bytes of each block are searched again with the next one, so
  // a tag that straddles two blocks is found.
  constexpr std::size_t kCarry = kMovi.size() - 1;
  std::vector<std::byte> window(kCarry + kSearchBlockBytes);
  std::size_t carried = 0;
  for (std::int64_t position = 0; position < size;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(kSearchBlockBytes, size - position));
    ReadExactly(*sample, samplePath, position, {window.data() + carried, piece});
    const std::span<const std::byte> searched(window.data(), carried + piece);
    const std::byte* found = std::search(searched.data(), searched.data() + searched.size(), kMovi.begin(), kMovi.end());
    const auto index = static_cast<std::int64_t>(found - searched.data());
    if (index != static_cast<std::int64_t>(searched.size()))
      return position - static_cast<std::int64_t>(carried) + index + std::int64_t{kMovi.size()};
    position += static_cast<std::int64_t>(piece);
    carried = std::min(kCarry, searched.size());
    std::memmove(window.data(), searched.data() + searched.size() - carried, carried);
  }
  throw UserError(texts::kSampleWithoutMovi + samplePath);
}

std::string CacheSampleHeader(const std::string& samplePath, std::int64_t count, const std::string& targetPath,
                              const platform::InputOpener& openInput) {
  // A failure on the cache's side is told in the name of the sample the
  // user chose; the sample's own failures name it already.
  const auto onCache = [&](const auto& step) {
    try {
      step();
    } catch (const UserError& failure) {
      throw UserError(fmt::format(texts::kSampleNotCached, samplePath, failure.what()));
    }
  };
  const auto sample = openInput(samplePath);
  std::string folder;
  onCache([&] { folder = platform::MakeCacheDirectory(targetPath); });
  const std::string cachePath = folder + "/" + CacheFileName(samplePath);
  // The header is written aside and renamed into place, so a failed capture
  // never spoils an earlier capture of a sample with the same name.
  const std::string partPath = cachePath + ".part";
  try {
    std::optional<platform::OutputFile> cache;
    onCache([&] { cache.emplace(partPath); });
    std::vector<std::byte> piece(kSearchBlockBytes);
    for (std::int64_t copied = 0; copied < count;) {
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(kSearchBlockBytes, count - copied));
      ReadExactly(*sample, samplePath, copied, {piece.data(), length});
      onCache([&] { cache->Write({piece.data(), length}); });
      copied += static_cast<std::int64_t>(length);
    }
    onCache([&] {
      cache->Close();
      platform::ReplaceFile(partPath, cachePath);
    });
  } catch (...) {
    platform::RemoveQuietly(partPath);
    platform::RemoveQuietly(folder);  // when no earlier capture is in it
    throw;
  }
  return cachePath;
}

void ReleaseSampleHeader(SessionState& state) {
  state.SamplePaths.clear();
  if (state.SampleHeaderPath.empty()) return;
  platform::RemoveQuietly(state.SampleHeaderPath);
  platform::RemoveQuietly(std::filesystem::path(state.SampleHeaderPath).parent_path().string());
  state.SampleHeaderPath.clear();
  state.SamplePath.clear();
}

void BtnSelectAllClick(SessionState& state, SessionView& view, const SamplesChooser& chooseSamples,
                       const platform::InputOpener& openInput) {
  BeginBusy(state, view);
  try {
    if (const std::vector<std::string> chosen = chooseSamples(); !chosen.empty()) {
      // Every sample must be an AVI with a movie list before any is taken.
      std::vector<std::int64_t> counts;
      for (const std::string& sample : chosen) counts.push_back(FindMoviEnd(sample, openInput));
      const std::string cachePath = CacheSampleHeader(chosen.front(), counts.front(), state.SourcePath, openInput);
      if (cachePath != state.SampleHeaderPath) ReleaseSampleHeader(state);
      state.SampleHeaderPath = cachePath;
      state.SamplePath = chosen.front();
      state.SamplePaths = chosen;
    }
  } catch (const std::exception& failure) {
    view.ShowMessage(std::string(texts::kSampleUnreadable) + "\r" + failure.what());
  }
  EndBusy(state, view);
}

void BtnSelectAllClick(SessionState& state, SessionView& view, const SampleChooser& chooseSample,
                       const platform::InputOpener& openInput) {
  BtnSelectAllClick(
      state, view,
      [&]() -> std::vector<std::string> {
        if (auto chosen = chooseSample()) return {std::move(*chosen)};
        return {};
      },
      openInput);
}

}  // namespace frambit

// frambit-bench-cards: a dash-cam card of a realistic size made with mtools
// and ffmpeg (FAT32, two cameras, clips intact, deleted, overwritten by
// later files and fragmented), recovered with `frambit-cli smart` and
// scored as a user would: clips that come back whole out of clips, files
// written that do not play.
//
//   frambit-bench-cards [FOLDER] [CLIPS] [SECONDS] [CLUSTER_KIB] [WIDTHxHEIGHT] [nofs]
//
// Defaults: /tmp/frambit-cards, 24 clips of 10 seconds, 32 KiB clusters,
// 640x360. The card is a sparse file of about 2 GiB for 32 KiB clusters.
// "nofs" wipes the card's boot sector before the recovery, as a card whose
// file system is damaged: pieces are then joined by what they show alone.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/camera_clips.h"
#include "tests/support/clip_scoring.h"
#include "tests/support/dashcam_card.h"
#include "tests/support/shell.h"

namespace {

using namespace frambit::test;

int Arg(int argc, char** argv, int index, int fallback) { return argc > index ? std::atoi(argv[index]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp/frambit-cards";
  const int clipCount = Arg(argc, argv, 2, 24);
  const int seconds = Arg(argc, argv, 3, 10);
  const int clusterKib = Arg(argc, argv, 4, 32);
  int width = 640;
  int height = 360;
  if (argc > 5) std::sscanf(argv[5], "%dx%d", &width, &height);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/clips");

  const Camera front = MjpegCamera();
  const Camera rear = H264Camera();
  // The states of the card the issue measured, round and round: intact,
  // deleted, overwritten by a later file, fragmented (2 to 5 pieces, now
  // and then 8) and kept or deleted.
  const ClipState states[] = {ClipState::Intact, ClipState::Deleted, ClipState::Overwritten,
                              ClipState::Fragmented, ClipState::FragmentedDeleted, ClipState::Deleted};
  std::vector<CardClip> clips;
  std::vector<bool> intraOnly;
  for (int i = 0; i < clipCount; ++i) {
    // Each camera goes through every state in turn.
    const Camera& camera = i / static_cast<int>(std::size(states)) % 2 == 0 ? front : rear;
    const std::string path = folder + "/clips/clip" + std::to_string(i + 1) + "-" + camera.name + ".avi";
    if (const std::string complaint = RecordClip(camera, i + 1, seconds, path, width, height); !complaint.empty()) {
      std::fprintf(stderr, "%s\n", complaint.c_str());
      return 1;
    }
    const ClipState state = states[i % std::size(states)];
    const int pieces = i % 7 == 3 ? 8 : 2 + i % 4;
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    clips.push_back({path, state, pieces, bytes / 5, {}});
    intraOnly.push_back(&camera == &front);
  }
  const std::string frontSample = folder + "/front.avi";
  const std::string rearSample = folder + "/rear.avi";
  if (!RecordClip(front, 200, 2, frontSample, width, height).empty() ||
      !RecordClip(rear, 201, 2, rearSample, width, height).empty())
    return 1;
  CardOptions options;
  options.sectorsPerCluster = static_cast<std::uint32_t>(clusterKib * 2);
  const DashcamCard card = WriteDashcamCard(folder + "/card.img", clips, options);
  std::printf("card: %s, %lld bytes, %lld-byte clusters, %d clips of %d s at %dx%d\n", card.image.c_str(),
              static_cast<long long>(std::filesystem::file_size(card.image)), static_cast<long long>(card.clusterBytes),
              clipCount, seconds, width, height);

  if (argc > 6 && std::string(argv[6]) == "nofs") {
    std::fstream image(card.image, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(512, '\0');
    image.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    std::printf("the card's boot sector is wiped\n");
  }
  const std::string output = folder + "/out";
  const auto start = std::chrono::steady_clock::now();
  int exitCode = 0;
  const std::string said = Shell(std::string(FRAMBIT_CLI) + " smart --target " + card.image + " --sample " +
                                     frontSample + " --sample " + rearSample + " --output " + output,
                                 &exitCode);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s", said.c_str());
  if (exitCode != 0) return 1;
  const CardScore score = ScoreCard(card, intraOnly, RecoveredFiles(output));
  for (const std::string& problem : score.problems) std::printf("  %s\n", problem.c_str());
  std::printf("clips whole: %d of %d; files written: %d; files that do not play: %d; session %.2f s\n", score.whole,
              score.clips, score.files, score.unplayable, elapsed);
  return 0;
}

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/media_probe.h"

namespace frambit {

// Examines a list of files, several at a time on worker threads, while the
// caller takes their facts in order. The workers see only the paths and a
// stop flag of their own; the caller keeps its face answering meanwhile.
class ParallelProbe {
 public:
  // threads: how many files are examined at once; 0 examines each file on
  // the calling thread when it is taken. The options' keepGoing is not used:
  // the pump given to Take decides.
  ParallelProbe(std::vector<std::string> paths, bool verify, unsigned threads);
  // Stops what still runs and waits for the workers.
  ~ParallelProbe();
  ParallelProbe(const ParallelProbe&) = delete;
  ParallelProbe& operator=(const ParallelProbe&) = delete;

  // The facts of the file at index, taken once each in ascending order. While
  // it waits, pump runs now and then; when it returns false, the files not
  // examined by then come back with MediaFacts::stopped.
  MediaFacts Take(std::size_t index, const std::function<bool()>& pump);

  // One per processor core, at most four: more would only share the disk.
  static unsigned DefaultThreads();

 private:
  void Work();

  std::vector<std::string> paths_;
  bool verify_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;  // the next file a worker takes
  std::vector<MediaFacts> results_;
  std::vector<bool> done_;
  std::vector<std::thread> workers_;
};

}  // namespace frambit

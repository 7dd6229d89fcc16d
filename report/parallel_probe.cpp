/*
 * Hands out file indices to worker threads, which probe each file and store its facts under the
 * mutex, while Take waits for one given index and runs the caller's pump between short condition
 * waits. A shared atomic stop flag, set by the destructor or by a pump that returns false, ends
 * the workers after their current file and makes ProbeMedia stop early through keepGoing. With no
 * workers, Take probes the file itself on the calling thread.
 */
#include "report/parallel_probe.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace frambit {
namespace {

// How often the caller's pump runs while it waits for a file.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);

MediaFacts Stopped() {
  MediaFacts facts;
  facts.stopped = true;
  return facts;
}

}  // namespace

ParallelProbe::ParallelProbe(std::vector<std::string> paths, bool verify, unsigned threads)
    : paths_(std::move(paths)), verify_(verify), results_(paths_.size()), done_(paths_.size(), false) {
  // No more threads than files: three paths with four threads start three workers.
  const auto count = std::min<std::size_t>(threads, paths_.size());
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
}

ParallelProbe::~ParallelProbe() {
  stop_ = true;
  for (std::thread& worker : workers_) worker.join();
}

unsigned ParallelProbe::DefaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void ParallelProbe::Work() {
  ProbeOptions options;
  options.verify = verify_;
  options.keepGoing = [this] { return !stop_; };
  for (;;) {
    std::size_t index;
    {
      const std::lock_guard lock(mutex_);
      // Once stop_ is set no new index is claimed, which Take relies on when it gives up on
      // indices at or past next_.
      if (stop_ || next_ >= paths_.size()) return;
      index = next_++;
    }
    MediaFacts facts;
    try {
      facts = ProbeMedia(paths_[index], options);
    } catch (const std::exception& failure) {  // out of memory: the file's row says so
      facts.problem = failure.what();
    }
    {
      const std::lock_guard lock(mutex_);
      results_[index] = std::move(facts);
      done_[index] = true;
    }
    changed_.notify_all();
  }
}

MediaFacts ParallelProbe::Take(std::size_t index, const std::function<bool()>& pump) {
  if (workers_.empty()) {
    if (stop_ || !pump()) {
      stop_ = true;
      return Stopped();
    }
    ProbeOptions options;
    options.verify = verify_;
    options.keepGoing = [&] {
      if (!stop_ && !pump()) stop_ = true;
      return !stop_;
    };
    return ProbeMedia(paths_[index], options);
  }
  std::unique_lock lock(mutex_);
  while (!done_[index]) {
    if (stop_ && next_ <= index) return Stopped();  // no worker will take it
    lock.unlock();
    const bool goOn = pump();
    lock.lock();
    if (!goOn) stop_ = true;
    if (!done_[index]) changed_.wait_for(lock, kPumpInterval);
  }
  return std::move(results_[index]);
}

}  // namespace frambit

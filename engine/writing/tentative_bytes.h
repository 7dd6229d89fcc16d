#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/writing/session_output.h"

namespace frambit {

// Target bytes the scan has passed but whose fate is not decided yet:
// whether they go into a file depends on chunk headers still to be found.
// They are the target's bytes [Start(), End()), in order; the newest in
// memory, and the older ones, once Spill was asked for, in a nameless
// scratch file of the output folder, so memory stays bounded whatever a
// size field claims. Reading spilled bytes back reads the scratch file,
// never the target.
//
//   target:  Start()      spilled end             End()
//            |<-- scratch -->|<------ memory ------>|
class TentativeBytes {
 public:
  using Visitor = std::function<void(std::int64_t offset, std::span<const std::byte> bytes)>;

  explicit TentativeBytes(SessionOutput& output) : output_(output) {}

  std::int64_t Start() const { return start_; }
  std::int64_t End() const { return spilledEnd_ + static_cast<std::int64_t>(memory_.size() - head_); }
  std::size_t MemoryBytes() const { return memory_.size() - head_; }

  // Forgets every byte; the next byte appended is the target's byte offset.
  void Restart(std::int64_t offset);
  // The target's bytes from End() on.
  void Append(std::span<const std::byte> bytes);
  // The target's bytes [offset, offset + bytes.size()), with offset at End()
  // or past it, keeping only those from keepFrom on: bytes nobody can need
  // are never copied.
  void Append(std::int64_t offset, std::span<const std::byte> bytes, std::int64_t keepFrom);
  // Forgets the bytes before offset (up to End()).
  void DropBefore(std::int64_t offset);
  // Hands the held bytes of [from, to) to visit, in order, in pieces.
  void Visit(std::int64_t from, std::int64_t to, const Visitor& visit);
  // Copies the bytes [offset, offset + out.size()); false, copying nothing,
  // unless all of them are held.
  bool Read(std::int64_t offset, std::span<std::byte> out);
  // Moves the bytes in memory to the scratch file.
  void Spill();

 private:
  SessionOutput& output_;
  std::int64_t start_ = 0;
  std::int64_t spilledEnd_ = 0;
  std::unique_ptr<RunFile> scratch_;
  std::int64_t scratchBase_ = 0;  // the target offset of the scratch file's byte 0
  std::vector<std::byte> memory_;
  std::size_t head_ = 0;  // memory_[head_] is the target's byte spilledEnd_
};

}  // namespace frambit

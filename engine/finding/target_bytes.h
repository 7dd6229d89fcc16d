#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace frambit {

// A few bytes of the target, for what the chunk headers alone cannot tell
// (a frame's codec, whether a cut frame fits together): the bytes
// [offset, offset + length), fewer where the target ends; unreadable bytes
// come as zeros.
using TargetBytes = std::function<std::vector<std::byte>(std::int64_t offset, std::size_t length)>;

}  // namespace frambit

#pragma once

#include <string>

namespace frambit::platform {

// Whether making and writing files in `folder` can write into a byte of
// `target` (an image file or a block device): true when the folder's file
// system lies
//   - on the target device, on a partition of it, on the disk that holds
//     it, or on a device stacked on any of these (device-mapper, md, a loop
//     device whose backing file lies on one of them);
//   - on a loop device backed by the target image, whatever its offset, or
//     on a file system stored inside the target image.
// A folder that does not exist yet is judged by the folder it would be made
// in. The answer comes from what the system says of its devices, never
// from their names; false when nothing ties the two, or when the system
// does not tell (a network or memory file system has no device).
bool WritesIntoTarget(const std::string& folder, const std::string& target);

}  // namespace frambit::platform

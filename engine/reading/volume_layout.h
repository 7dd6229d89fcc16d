#pragma once

#include <memory>
#include <string>

#include "engine/cluster_layout.h"
#include "platform/input_stream.h"

namespace frambit {

// The cluster layout of the file system on the target at path, read from
// its allocation map (never written); an unknown layout when the target
// holds no file system whose map can be read through, which is no error
// here: pieces are then joined by what their chunks show alone.
std::unique_ptr<ClusterLayout> ReadClusterLayout(const std::string& path, const platform::InputOpener& openInput);

}  // namespace frambit

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/session_state.h"
#include "engine/session_view.h"
#include "platform/input_stream.h"

namespace frambit {

// The number of bytes of the sample from its start through the "movi" that
// is the list type of its LIST movi, found by walking its RIFF chunks
// (FindMovieList): a "movi" in a title or a JUNK chunk before the movie list
// does not cut the header short. A damaged sample whose chunks cannot be
// walked is taken through its first "movi", wherever in the file it lies.
// Throws UserError naming the file when it cannot be read, does not begin
// with a RIFF AVI header, or holds no "movi".
std::int64_t FindMoviEnd(const std::string& samplePath, const platform::InputOpener& openInput = platform::OpenInput);

// Copies the first count bytes of the sample into a cache folder that does
// not lie on the target (none chosen when targetPath is empty) and returns
// the copy's path. The copy is named by a short hash of the sample's file
// name, so a sample's name may be as long as its file system allows, and a
// later sample of the same name replaces it. Throws UserError naming the
// sample.
std::string CacheSampleHeader(const std::string& samplePath, std::int64_t count, const std::string& targetPath,
                              const platform::InputOpener& openInput = platform::OpenInput);

// Deletes the captured header, and its folder when nothing else is left in
// it, and forgets it and its sample: every scan session consumes its sample.
void ReleaseSampleHeader(SessionState& state);

// Asks the user for a sample file; nullopt when the user cancels.
using SampleChooser = std::function<std::optional<std::string>()>;
// Asks the user for one or several sample files; none when the user cancels.
using SamplesChooser = std::function<std::vector<std::string>()>;

// Inside a busy period: lets the user choose samples, captures the first
// one's header into SampleHeaderPath (and that sample into SamplePath), away
// from the chosen target, and keeps them all in SamplePaths ("智能恢复"
// gives each camera's runs its own sample); an earlier capture is released.
// Every failure, a chosen file that is no AVI with a movie list among them,
// is shown as "样本无法访问!" with the reason, naming the sample, below it
// and leaves the earlier capture as it was.
void BtnSelectAllClick(SessionState& state, SessionView& view, const SamplesChooser& chooseSamples,
                       const platform::InputOpener& openInput = platform::OpenInput);
// The same for one sample.
void BtnSelectAllClick(SessionState& state, SessionView& view, const SampleChooser& chooseSample,
                       const platform::InputOpener& openInput = platform::OpenInput);

}  // namespace frambit

#pragma once

#include <cstddef>
#include <string>

#include "engine/sessions/scan_session.h"
#include "engine/session_state.h"
#include "engine/session_view.h"

namespace frambit {

// "智能恢复": learns each sample's camera (its header list and what its
// chunks look like), scans the target for the chunks of every camera's
// streams, follows each chain of chunk headers, gives each run to the
// camera whose streams it fits, joins the pieces of clips that the file
// system cut apart, and writes every clip from its first picture that
// decodes on its own behind its camera's header fitted to it, with an
// index (OpenDML for long clips). Runs of no sample's camera are counted
// and described, not written behind a wrong header (unless
// options.keepUnmatched: then as they lie, into "unmatched"). The target
// is read once: the bytes around every chunk header are kept in a scratch
// file of the output folder while the scan reads them, and the clips are
// made from there once it has ended (after a stop too); only what was not
// kept is read again. The files go through the session's output like the
// other commands' (a full disk pauses the session). Checks its inputs and
// consumes the samples like the other scan sessions; a sample
// whose header list cannot be parsed is refused with "样本无法访问!" and
// the reason, before the scan.
ScanSummary RunSmartSession(SessionState& state, SessionView& view, const ScanOptions& options = {});

// The account of a smart session's files, seams, runs of no sample's
// camera (the first listedRuns of them described) and pictures dropped at
// the starts of files, and where there were any, the clips kept as their
// cameras wrote them, the files rebuilt behind a clip's own header, the
// stale chunk headers skipped and the files that seek approximately; "\r"
// between lines.
std::string ClipSummaryText(const FragmentOutput& output, std::size_t listedRuns);

}  // namespace frambit

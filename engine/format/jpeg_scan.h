#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace frambit {

// Whether a whole JPEG frame's entropy-coded data decodes into exactly the
// blocks its frame header asks for: every Huffman code valid, every block
// within its 64 coefficients, restart markers where the restart interval
// puts them, and EOI right after the last block's bits. The markers alone
// cannot tell a frame from one whose middle was spliced a few hundred bytes
// off; the decoding can. Baseline and extended Huffman frames (SOF0, SOF1)
// with one scan are decoded, with the standard tables where the frame
// carries none (as many MJPEG writers do); nullopt for what it does not
// decode (progressive, lossless, arithmetic coding, several scans).
std::optional<bool> JpegDecodesExactly(std::span<const std::byte> frame);

}  // namespace frambit

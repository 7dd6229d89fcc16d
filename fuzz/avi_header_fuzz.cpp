// smart's parser of the sample's header list, over any bytes: it refuses
// what it cannot parse with a message, and every place it hands back for the
// fitted header to be written into lies inside the header.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/finding/chunk_chain.h"
#include "engine/format/avi_header.h"
#include "fuzz/fuzz_input.h"
#include "platform/user_error.h"

namespace {

void ExpectInside(std::size_t at, std::size_t bytes, std::size_t size) { FUZZ_CHECK(at <= size && bytes <= size - at); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  frambit::AviHeader header;
  try {
    header = frambit::ParseAviHeader(bytes);
  } catch (const frambit::UserError&) {
    return 0;
  }
  FUZZ_CHECK(!header.streams.empty() && header.streams.size() <= frambit::kMaxAviStreams);
  for (const std::size_t field : {header.flagsField, header.totalFramesField, header.suggestedBufferField,
                                  header.moviSizeField})
    ExpectInside(field, 4, size);
  if (header.odmlFramesField) ExpectInside(*header.odmlFramesField, 4, size);
  for (const frambit::AviStream& stream : header.streams) {
    ExpectInside(stream.lengthField, 4, size);
    ExpectInside(stream.suggestedBufferField, 4, size);
    if (stream.indexSpaceAt) ExpectInside(*stream.indexSpaceAt, 8 + std::size_t{stream.indexSpaceBytes}, size);
  }
  // What smart then looks for.
  const frambit::MovieChunkIds ids(header);
  FUZZ_CHECK(!ids.Patterns().empty());
  return 0;
}

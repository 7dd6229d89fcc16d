/*
 * Reads the header of an AVI. FindMovieList walks a file's top-level chunks through a reader
 * callback until it meets the movie list. ParseAviHeader parses an in-memory header that ends
 * exactly at that list. Parsing relies on ChunksIn, which splits a byte range into chunks and
 * throws UserError on any size that would run past its enclosing list. ListContents applies
 * ChunksIn to a list's data after its four-byte type. Many results are byte offsets of fields,
 * kept so the fields can be rewritten later, rather than the fields' values.
 */
#include "engine/format/avi_header.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "engine/little_endian.h"
#include "engine/texts.h"
#include "platform/user_error.h"

namespace frambit {
namespace {

constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kListHeaderBytes = 12;
// The avih data is 56 bytes. The offsets below are counted from the start of the data of their
// chunk.
constexpr std::size_t kAvihBytes = 56;
constexpr std::size_t kAvihFlags = 12;
constexpr std::size_t kAvihTotalFrames = 16;
constexpr std::size_t kAvihSuggestedBuffer = 28;
constexpr std::size_t kStrhBytes = 48;  // through dwSampleSize; older writers stop there
constexpr std::size_t kStrhFlags = 8;
constexpr std::size_t kStrhScale = 20;
constexpr std::size_t kStrhRate = 24;
constexpr std::size_t kStrhLength = 32;
constexpr std::size_t kStrhSuggestedBuffer = 36;
constexpr std::size_t kStrhSampleSize = 44;
// The palette-change bit within the strh dwFlags.
constexpr std::uint32_t kPaletteChanges = 0x00010000;
// The offset of biCompression within BITMAPINFOHEADER.
constexpr std::size_t kBitmapCompression = 16;

struct RiffChunk {
  std::size_t at;      // of the identifier
  std::uint32_t id;
  std::uint32_t size;  // of the data, from the size field
  std::size_t DataAt() const { return at + kChunkHeaderBytes; }
};

[[noreturn]] void Fail(const std::string& reason) { throw UserError(reason); }

// The chunks that tile bytes[from, to) exactly, pad bytes skipped. Every size
// is checked by subtraction against what is left of the list.
std::vector<RiffChunk> ChunksIn(std::span<const std::byte> bytes, std::size_t from, std::size_t to) {
  std::vector<RiffChunk> chunks;
  std::size_t at = from;
  while (at < to) {
    // Fewer than eight bytes left over cannot be a header.
    if (to - at < kChunkHeaderBytes) Fail(fmt::format(texts::kHeaderCutShort, at));
    const RiffChunk chunk{at, LoadLittleEndian32(bytes.data() + at), LoadLittleEndian32(bytes.data() + at + 4)};
    // The size is compared against the remaining room by subtraction, which cannot underflow after
    // the check above. Adding the size to at instead could wrap for sizes near 4 GiB.
    if (chunk.size > to - at - kChunkHeaderBytes) Fail(fmt::format(texts::kHeaderSizePastEnd, at));
    chunks.push_back(chunk);
    at = chunk.DataAt() + chunk.size;
    // An odd size is followed by a pad byte, skipped only while still inside the range. A last odd
    // chunk ending one byte short of to therefore still ends the walk. For example, a chunk at 12
    // of size 5 ends at 25, and the next chunk starts at 26.
    if (chunk.size % 2 == 1 && at < to) ++at;
  }
  return chunks;
}

bool IsList(std::span<const std::byte> bytes, const RiffChunk& chunk, std::uint32_t type) {
  // Requiring size of at least 4 keeps the list-type word inside the chunk's data.
  return chunk.id == FourCc("LIST") && chunk.size >= 4 && LoadLittleEndian32(bytes.data() + chunk.DataAt()) == type;
}

std::vector<RiffChunk> ListContents(std::span<const std::byte> bytes, const RiffChunk& list) {
  return ChunksIn(bytes, list.DataAt() + 4, list.DataAt() + list.size);
}

AviStream ParseStream(std::span<const std::byte> bytes, const RiffChunk& strl, int number) {
  AviStream stream;
  stream.number = number;
  bool haveStrh = false;
  bool afterStrf = false;
  for (const RiffChunk& chunk : ListContents(bytes, strl)) {
    const std::byte* data = bytes.data() + chunk.DataAt();
    // Only the first strh counts. A later strh matches none of the branches and is ignored.
    if (chunk.id == FourCc("strh") && !haveStrh) {
      if (chunk.size < kStrhBytes) Fail(fmt::format(texts::kHeaderCutShort, chunk.at));
      haveStrh = true;
      stream.type = LoadLittleEndian32(data);
      stream.handler = LoadLittleEndian32(data + 4);
      stream.paletteChanges = (LoadLittleEndian32(data + kStrhFlags) & kPaletteChanges) != 0;
      // Field offsets are absolute within bytes, as chunk.DataAt() is.
      stream.lengthField = chunk.DataAt() + kStrhLength;
      stream.suggestedBufferField = chunk.DataAt() + kStrhSuggestedBuffer;
      stream.suggestedBufferBytes = LoadLittleEndian32(data + kStrhSuggestedBuffer);
      stream.sampleSize = LoadLittleEndian32(data + kStrhSampleSize);
      stream.scale = LoadLittleEndian32(data + kStrhScale);
      stream.rate = LoadLittleEndian32(data + kStrhRate);
    } else if (chunk.id == FourCc("strf")) {
      afterStrf = true;
      stream.formatAt = chunk.DataAt();
      stream.formatBytes = chunk.size;
      if (stream.type == FourCc("vids") && chunk.size >= kBitmapCompression + 4)
        stream.compression = LoadLittleEndian32(data + kBitmapCompression);
      else if (stream.type == FourCc("auds") && chunk.size >= 2)
        stream.compression = LoadLittleEndian16(data);
    } else if (chunk.id == FourCc("indx") || (chunk.id == FourCc("JUNK") && afterStrf && !stream.indexSpaceAt)) {
      // An indx always takes the space, overwriting an earlier one or a JUNK. A JUNK counts only
      // after some strf, and only while nothing holds the space.
      stream.indexSpaceAt = chunk.at;
      stream.indexSpaceBytes = chunk.size;
    }
  }
  if (!haveStrh) Fail(fmt::format(texts::kHeaderStreamWithoutStrh, number));
  return stream;
}

}  // namespace

std::optional<std::uint64_t> FindMovieList(std::uint64_t fileBytes, const ByteReader& read) {
  // RIFF size AVI  [id size data (pad)] ... LIST size movi
  //                ^ 12                     ^ the answer
  std::uint64_t at = kListHeaderBytes;
  // Testing at <= fileBytes first keeps fileBytes - at from wrapping. A chunk claiming more than
  // the file holds pushes at past the end and ends the walk.
  for (int chunk = 0; chunk < kMaxChunksBeforeMovie && at <= fileBytes && fileBytes - at >= kListHeaderBytes; ++chunk) {
    std::array<std::byte, kListHeaderBytes> head;
    read(at, head);
    const std::uint32_t size = LoadLittleEndian32(head.data() + 4);
    if (LoadLittleEndian32(head.data()) == FourCc("LIST") && size >= 4 &&
        LoadLittleEndian32(head.data() + kChunkHeaderBytes) == FourCc("movi"))
      return at;
    // The step covers header, data and pad in 64 bits. For example, a JUNK of size 7 at 12 moves
    // at to 12 + 8 + 7 + 1 = 28.
    at += kChunkHeaderBytes + std::uint64_t{size} + (size % 2);
  }
  return std::nullopt;
}

AviHeader ParseAviHeader(std::span<const std::byte> bytes) {
  // RIFF size AVI  [chunks ...] LIST size movi
  //                             ^ moviAt = size - 12: the header ends with "movi"
  if (bytes.size() < 2 * kListHeaderBytes || LoadLittleEndian32(bytes.data()) != FourCc("RIFF") ||
      LoadLittleEndian32(bytes.data() + 8) != FourCc("AVI "))
    Fail(texts::kHeaderNotRiffAvi);
  // The span's length fixes where the movie list header must sit. Only its "LIST" word is checked
  // here.
  const std::size_t moviAt = bytes.size() - kListHeaderBytes;
  if (LoadLittleEndian32(bytes.data() + moviAt) != FourCc("LIST")) Fail(texts::kHeaderMoviMisplaced);
  AviHeader header;
  header.moviSizeField = moviAt + 4;
  bool haveHdrl = false;
  bool haveAvih = false;
  // The top-level chunks must tile bytes 12 through moviAt exactly, or ChunksIn throws.
  for (const RiffChunk& top : ChunksIn(bytes, kListHeaderBytes, moviAt)) {
    // Only the first hdrl is parsed, but chunks after it have already been size-checked by
    // ChunksIn.
    if (haveHdrl || !IsList(bytes, top, FourCc("hdrl"))) continue;
    haveHdrl = true;
    for (const RiffChunk& chunk : ListContents(bytes, top)) {
      if (chunk.id == FourCc("avih") && !haveAvih) {
        if (chunk.size < kAvihBytes) Fail(fmt::format(texts::kHeaderCutShort, chunk.at));
        haveAvih = true;
        header.flagsField = chunk.DataAt() + kAvihFlags;
        header.totalFramesField = chunk.DataAt() + kAvihTotalFrames;
        header.suggestedBufferField = chunk.DataAt() + kAvihSuggestedBuffer;
        header.suggestedBufferBytes = LoadLittleEndian32(bytes.data() + chunk.DataAt() + kAvihSuggestedBuffer);
      } else if (IsList(bytes, chunk, FourCc("strl"))) {
        // Counting every strl lets the message report the real total, such as 120, rather than the
        // limit plus one.
        if (header.streams.size() == kMaxAviStreams) {
          std::size_t count = 0;
          for (const RiffChunk& other : ListContents(bytes, top)) count += IsList(bytes, other, FourCc("strl"));
          Fail(fmt::format(texts::kHeaderTooManyStreams, count, kMaxAviStreams));
        }
        // A stream's number is its index among the strl lists, which is the two digits of its
        // chunk identifiers.
        header.streams.push_back(ParseStream(bytes, chunk, static_cast<int>(header.streams.size())));
      } else if (IsList(bytes, chunk, FourCc("odml"))) {
        for (const RiffChunk& inner : ListContents(bytes, chunk))
          if (inner.id == FourCc("dmlh") && inner.size >= 4) header.odmlFramesField = inner.DataAt();
      }
    }
  }
  if (!haveHdrl) Fail(texts::kHeaderWithoutHdrl);
  if (!haveAvih) Fail(texts::kHeaderWithoutAvih);
  bool media = false;
  for (const AviStream& stream : header.streams) media |= stream.type == FourCc("vids") || stream.type == FourCc("auds");
  if (!media) Fail(texts::kHeaderWithoutMedia);
  return header;
}

}  // namespace frambit

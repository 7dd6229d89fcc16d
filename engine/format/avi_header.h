#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace frambit {

// One stream of a sample, as its strl list declares it. The *Field members
// are byte offsets into the header where a value the fitted header changes
// lives.
struct AviStream {
  int number = 0;                     // its place among the strl lists: the "00" of 00dc
  std::uint32_t type = 0;             // strh fccType: vids, auds, txts, ...
  std::uint32_t handler = 0;          // strh fccHandler
  std::uint32_t compression = 0;      // vids: the strf biCompression; auds: the wFormatTag
  std::uint32_t sampleSize = 0;       // strh dwSampleSize: 0 when every chunk is one sample
  // strh dwScale and dwRate: rate / scale samples a second, a video stream's frame rate.
  std::uint32_t scale = 0;
  std::uint32_t rate = 0;
  std::uint32_t suggestedBufferBytes = 0;  // strh dwSuggestedBufferSize
  std::size_t suggestedBufferField = 0;
  bool paletteChanges = false;        // strh AVISF_VIDEO_PALCHANGES: ##pc chunks may occur
  std::size_t lengthField = 0;        // strh dwLength
  // The strf data: BITMAPINFOHEADER or WAVEFORMATEX and what follows them
  // (a codec's extradata); 0 bytes when the stream has no strf.
  std::size_t formatAt = 0;
  std::uint32_t formatBytes = 0;
  // An indx chunk, or the JUNK chunk that a writer reserved in its place
  // behind strf: where a super index can go. Offset of the chunk header and
  // its data size.
  std::optional<std::size_t> indexSpaceAt;
  std::uint32_t indexSpaceBytes = 0;
};

// The layout of a sample's header list: the bytes of an AVI from its start
// through the "movi" of its movie list.
struct AviHeader {
  std::vector<AviStream> streams;
  std::size_t flagsField = 0;                    // avih dwFlags
  std::size_t totalFramesField = 0;              // avih dwTotalFrames
  std::uint32_t suggestedBufferBytes = 0;        // avih dwSuggestedBufferSize
  std::size_t suggestedBufferField = 0;
  std::optional<std::size_t> odmlFramesField;    // dmlh dwTotalFrames
  std::size_t moviSizeField = 0;                 // the size of "LIST ... movi"
};

// Streams beyond this have no two-digit chunk identifier.
inline constexpr std::size_t kMaxAviStreams = 100;

// Fills `out` with the bytes at `offset` of a file, or throws.
using ByteReader = std::function<void(std::uint64_t offset, std::span<std::byte> out)>;

// The offset of the "LIST" of an AVI's movie list ("LIST size movi"), found
// by walking the chunks of its RIFF AVI from byte 12 on, each after the one
// before (pad bytes after odd sizes included) in a file of fileBytes bytes.
// nullopt when the chunks cannot be walked to one: a chunk that claims more
// than the file holds (a damaged file), or no movie list among the first
// kMaxChunksBeforeMovie chunks. A "movi" inside the data of another chunk
// (the text of a title, a JUNK chunk) is never taken for it.
std::optional<std::uint64_t> FindMovieList(std::uint64_t fileBytes, const ByteReader& read);

// Real files hold a handful of chunks before their movie list; the bound
// keeps a crafted file of tiny chunks from being walked for long.
inline constexpr int kMaxChunksBeforeMovie = 1 << 16;

// Parses the header with every size checked against the bytes that are
// there. Throws UserError with the reason (in the user's language) when the
// list is cut short, a size points past its list, avih or a stream's strh is
// missing, there are more than kMaxAviStreams streams or none of video or
// sound, or the movie list does not end the header.
AviHeader ParseAviHeader(std::span<const std::byte> header);

}  // namespace frambit

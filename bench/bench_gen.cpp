// frambit-bench-gen: writes the benchmark disk images used by bench/run.sh.
//
//   frambit-bench-gen random OUT SIZE [--every BYTES] [--seed N] [--manifest FILE]
//                     (--avi FILE | --avi-as-db FILE)...
//       Pseudo-random bytes (xoshiro256**) with copies of the movie-list payload of
//       the given AVI files (the chunks behind 'movi') embedded at unaligned offsets,
//       one copy in every slot of --every bytes (default 64 MiB). --avi-as-db
//       relabels the file's "00dc" chunks as "00db" (uncompressed frames).
//       The manifest lists every copy: offset, length, movie chunks, source.
//       --share F places copies back to back in each slot until they fill the
//       fraction F of it (a card that is three quarters video: --share 0.75).
//
//   frambit-bench-gen read-data FILE
//       Reads only the data ranges of a sparse file and prints the time.
//
//   frambit-bench-gen digits OUT SIZE [--seed N]
//       Random ASCII decimal digits '0'..'9'.
//
//   frambit-bench-gen movi AVI OUT [--as-db]
//       Only extract the movie-list payload of AVI into OUT.
//
// SIZE and BYTES take an optional binary suffix: K, M, G, T (also KiB, MiB, ...).
// The image is written to OUT.partial and renamed to OUT when complete, so a
// file named OUT is always a finished image.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Every failure in this tool is raised as this type, caught in main, printed with the program's
// prefix and turned into exit status 1; usage mistakes exit 2 through usage() instead.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Pseudo-random numbers: splitmix64 for seeding, xoshiro256** for the stream.

std::uint64_t splitmix64(std::uint64_t& state) {
    // The state is taken by reference and advanced on every call, so repeated calls on one
    // variable give successive outputs; the two multiply-xorshift rounds then mix the new state
    // into the result.
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Four 64-bit words of state; the same seed always reproduces the same stream, which is what makes
// images and manifests repeatable.
class Xoshiro256 {
public:
    explicit Xoshiro256(std::uint64_t seed) {
        // seed is a by-value copy that splitmix64 advances, so each of the four words gets a
        // different output of the one chain.
        for (auto& word : s_) {
            word = splitmix64(seed);
        }
    }

    // The result is taken from word 1 before the state changes; the xors that follow must stay in
    // this order, since each uses a word the one before it just changed.
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // Value in [0, bound), bound > 0; the modulo bias is irrelevant here.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

    // Writes whole 8-byte draws in host byte order, then one more draw for any tail: for 13 bytes,
    // one draw fills bytes 0..7 and the first 5 bytes of a second fill 8..12.
    void fill(std::span<unsigned char> out) {
        std::size_t i = 0;
        for (; i + 8 <= out.size(); i += 8) {
            const std::uint64_t v = next();
            std::memcpy(out.data() + i, &v, 8);
        }
        if (i < out.size()) {
            const std::uint64_t v = next();
            std::memcpy(out.data() + i, &v, out.size() - i);
        }
    }

private:
    // Valid for k in 1..63; the callers pass only 7 and 45.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> s_{};
};

// ---------------------------------------------------------------------------
// Helpers

std::uint64_t parse_size(std::string_view text) {
    // Accepts decimal digits followed by an optional binary suffix; anything else is an Error,
    // never a silent zero.
    if (text.empty()) {
        throw Error("empty size");
    }
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Refuses value * 10 + digit before it can wrap; this is that sum's overflow test
        // rearranged so it cannot overflow itself.
        if (value > (UINT64_MAX - digit) / 10) {
            throw Error("size too large: " + std::string(text));
        }
        value = value * 10 + digit;
    }
    // Text with no leading digit, such as "M" or "-1", fails here, so a bare suffix or a sign is
    // never read as zero.
    if (i == 0) {
        throw Error("bad size: " + std::string(text));
    }
    // Uppercasing lets "mib", "Mb" and "M" share one shift; KB and friends are powers of 1024 too,
    // so "3M" gives 3 << 20 = 3145728 bytes.
    std::string suffix(text.substr(i));
    for (auto& c : suffix) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    unsigned shift = 0;
    if (suffix.empty() || suffix == "B") {
        shift = 0;
    } else if (suffix == "K" || suffix == "KIB" || suffix == "KB") {
        shift = 10;
    } else if (suffix == "M" || suffix == "MIB" || suffix == "MB") {
        shift = 20;
    } else if (suffix == "G" || suffix == "GIB" || suffix == "GB") {
        shift = 30;
    } else if (suffix == "T" || suffix == "TIB" || suffix == "TB") {
        shift = 40;
    } else {
        throw Error("bad size suffix: " + std::string(text));
    }
    // Makes sure the shift drops no high bits: with T (shift 40) any value above 16777215 is
    // refused.
    if (shift != 0 && value > (UINT64_MAX >> shift)) {
        throw Error("size too large: " + std::string(text));
    }
    return value << shift;
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Error("cannot open " + path);
    }
    // Reads the whole file into memory at once; a failed open is caught above, a read failure by
    // bad() here.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Error("cannot read " + path);
    }
    return data;
}

// Little-endian, the byte order RIFF uses for its sizes.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Compares exactly four bytes, so p must have four readable bytes.
bool fourcc_is(const unsigned char* p, std::string_view id) { return std::memcmp(p, id.data(), 4) == 0; }

// Only '/' counts as a separator; a path without one comes back whole.
std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------
// AVI movie-list extraction

struct Payload {
    // Printed as the manifest's source column, with " (as 00db)" appended when the chunks were
    // relabelled.
    std::string name;
    std::vector<unsigned char> bytes;  // chunks that followed 'movi'
    std::uint64_t movie_chunks = 0;    // "00dc" / "00db" chunks among them
};

// Scans the top-level chunks of the RIFF file and returns the first LIST of type "movi" as a
// payload; a file without one, or whose list holds no video chunks, is an Error.
Payload extract_movi(const std::string& path, bool as_db) {
    const std::vector<unsigned char> file = read_file(path);
    if (file.size() < 12 || !fourcc_is(file.data(), "RIFF") || !fourcc_is(file.data() + 8, "AVI ")) {
        throw Error(path + ": not an AVI file");
    }
    // The declared RIFF size is clamped to the bytes present, so a truncated file is scanned only
    // as far as it goes; the 8 counts the RIFF header itself.
    const std::uint64_t riff_end = std::min<std::uint64_t>(file.size(), 8ULL + le32(file.data() + 4));
    std::uint64_t pos = 12;
    // Each step needs 12 bytes so a chunk header and a LIST's list type can both be read.
    while (pos + 12 <= riff_end) {
        const unsigned char* chunk = file.data() + pos;
        const std::uint64_t size = le32(chunk + 4);
        if (fourcc_is(chunk, "LIST") && fourcc_is(chunk + 8, "movi")) {
            if (size < 4) {
                throw Error(path + ": empty movie list");
            }
            // The payload starts after "LIST", its size and "movi" (12 bytes) and ends where the
            // LIST's size says, clamped to the file; that size includes the 4 bytes of "movi",
            // which is why a size under 4 was refused.
            const std::uint64_t begin = pos + 12;
            const std::uint64_t end = std::min<std::uint64_t>(pos + 8 + size, file.size());
            Payload payload;
            payload.name = base_name(path) + (as_db ? " (as 00db)" : "");
            payload.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(begin),
                                 file.begin() + static_cast<std::ptrdiff_t>(end));
            // Walk the chunks: count movie chunks and relabel if asked.
            std::uint64_t at = 0;
            // Steps from header to header; a LIST nested in the movie list is stepped over as one
            // chunk, so only top-level chunks are counted, and a size running past the end simply
            // ends the walk.
            while (at + 8 <= payload.bytes.size()) {
                unsigned char* sub = payload.bytes.data() + at;
                const std::uint64_t sub_size = le32(sub + 4);
                // Relabelling comes before counting, so a relabelled chunk is counted as "00db";
                // only the fourth byte changes, sizes and data stay.
                if (as_db && fourcc_is(sub, "00dc")) {
                    sub[3] = 'b';
                }
                if (fourcc_is(sub, "00dc") || fourcc_is(sub, "00db")) {
                    ++payload.movie_chunks;
                }
                // Chunks are padded to even length: a 4097-byte chunk advances 8 + 4097 + 1 = 4106
                // bytes.
                at += 8 + sub_size + (sub_size & 1);
            }
            if (payload.movie_chunks == 0) {
                throw Error(path + ": movie list holds no 00dc/00db chunks");
            }
            return payload;
        }
        // Same even padding for top-level chunks.
        pos += 8 + size + (size & 1);
    }
    throw Error(path + ": no movie list found");
}

// ---------------------------------------------------------------------------
// Image writing

struct Placement {
    std::uint64_t offset = 0;
    // Points into the caller's payload vector, which must outlive the plan and must not grow once
    // pointers are taken.
    const Payload* payload = nullptr;
};

// Writes to OUT.partial and renames it to OUT only in commit(); if commit never runs, as when an
// exception unwinds, the destructor closes and removes the partial file.
class Output {
public:
    // O_TRUNC means a .partial left from an earlier run is overwritten.
    explicit Output(std::string path) : path_(std::move(path)), partial_(path_ + ".partial") {
        fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            throw Error("cannot create " + partial_ + ": " + std::strerror(errno));
        }
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // fd_ is -1 once commit() has run, so a committed image is neither closed again nor unlinked.
    ~Output() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(partial_.c_str());
        }
    }

    // Loops because write(2) may take fewer bytes than asked or be interrupted by a signal; the
    // span shrinks by what was accepted.
    void write(std::span<const unsigned char> data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw Error("write to " + partial_ + " failed: " + std::strerror(errno));
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
    }

    // fd_ is cleared first so the destructor does nothing even if close or rename throws; both
    // failure paths remove the partial file themselves.
    void commit() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            ::unlink(partial_.c_str());
            throw Error("close of " + partial_ + " failed: " + std::strerror(errno));
        }
        if (std::rename(partial_.c_str(), path_.c_str()) != 0) {
            ::unlink(partial_.c_str());
            throw Error("cannot rename " + partial_ + " to " + path_ + ": " + std::strerror(errno));
        }
    }

private:
    std::string path_;
    std::string partial_;
    int fd_ = -1;
};

// Images are generated and written in 8 MiB blocks.
constexpr std::size_t kBufferSize = 8U << 20;

// '0'..'9', one digit per 16 random bits (bias below 1e-4).
void fill_digits(Xoshiro256& rng, std::span<unsigned char> out) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 4 == 0) {
            v = rng.next();
        }
        // Scales a 16-bit value into 0..9: 0x8000 gives 32768 * 10 >> 16 = 5; four digits come
        // from each 64-bit draw, hence a new draw at every fourth byte.
        out[i] = static_cast<unsigned char>('0' + (((v & 0xffffU) * 10U) >> 16));
        v >>= 16;
    }
}

enum class Fill { random, digits };

// Fills the image block by block from the seeded stream, overlays the parts of the planned copies
// that fall in each block, and commits the file only after the last block.
void write_image(const std::string& out_path, std::uint64_t size, Fill fill, std::uint64_t seed,
                 const std::vector<Placement>& placements) {
    Output out(out_path);
    Xoshiro256 rng(seed);
    std::vector<unsigned char> buffer(kBufferSize);
    // Relies on placements sorted by offset, as plan_placements makes them; next only moves past
    // copies ending before the current block.
    std::size_t next = 0;  // first placement that may still overlap
    const auto started = std::chrono::steady_clock::now();
    for (std::uint64_t pos = 0; pos < size; pos += buffer.size()) {
        // The last block is shorter when size is not a multiple of the buffer.
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - pos));
        std::span<unsigned char> block(buffer.data(), len);
        if (fill == Fill::digits) {
            fill_digits(rng, block);
        } else {
            rng.fill(block);
        }
        // Stops at the first copy starting past the block. A copy across the boundary is split:
        // with a block [0, 8388608) and a 10-byte copy at 8388605, 3 bytes land here and 7 in the
        // next block, where next still points at it.
        for (std::size_t i = next; i < placements.size(); ++i) {
            const Placement& p = placements[i];
            const std::uint64_t p_end = p.offset + p.payload->bytes.size();
            if (p.offset >= pos + len) {
                break;
            }
            if (p_end <= pos) {
                next = i + 1;
                continue;
            }
            const std::uint64_t from = std::max(p.offset, pos);
            const std::uint64_t to = std::min(p_end, pos + len);
            // Copies overwrite the fill after it is drawn, so the random bytes around them are the
            // same whether or not copies are placed.
            std::memcpy(block.data() + (from - pos), p.payload->bytes.data() + (from - p.offset), to - from);
        }
        out.write(block);
    }
    out.commit();
    // Reported in 10^6 bytes per second; a zero duration prints 0 instead of dividing.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "frambit-bench-gen: wrote %s: %llu bytes in %.2f s (%.0f MB/s)\n", out_path.c_str(),
                 static_cast<unsigned long long>(size), seconds,
                 seconds > 0 ? static_cast<double>(size) / seconds / 1e6 : 0.0);
}

// Cuts the image into slots of every bytes and gives each slot one copy or a back-to-back run of
// copies at a random offset; next_payload carries over from slot to slot, so payloads are used in
// turn.
std::vector<Placement> plan_placements(std::uint64_t size, std::uint64_t every, double share, std::uint64_t seed,
                                       const std::vector<Payload>& payloads) {
    std::vector<Placement> placements;
    if (payloads.empty()) {
        return placements;
    }
    // A separate stream so the layout does not depend on how the fill is drawn.
    Xoshiro256 rng(seed ^ 0x6a09e667f3bcc909ULL);
    std::uint64_t next_payload = 0;
    for (std::uint64_t slot_begin = 0; slot_begin < size; slot_begin += every) {
        const std::uint64_t slot_end = std::min(slot_begin + every, size);
        // One copy a slot, or with a share as many back to back as fill that
        // share of the slot.
        const std::uint64_t wanted = share > 0 ? static_cast<std::uint64_t>(share * static_cast<double>(slot_end - slot_begin))
                                               : payloads[next_payload % payloads.size()].bytes.size();
        // Without a share, wanted is the size of the next payload, so one copy is taken; with
        // --share 0.75 and a 64 MiB slot, copies are added until run reaches 48 MiB, so the last
        // one may carry it past that.
        std::uint64_t run = 0;
        std::vector<const Payload*> copies;
        while (run < wanted) {
            const Payload& payload = payloads[next_payload % payloads.size()];
            // A copy is taken only if the run then still leaves 2 spare bytes in the slot, which
            // the offset draw below needs.
            if (run + payload.bytes.size() + 2 > slot_end - slot_begin) {
                break;
            }
            copies.push_back(&payload);
            run += payload.bytes.size();
            ++next_payload;
        }
        if (copies.empty()) {
            continue;  // only a short tail slot can be too small
        }
        // run + 2 <= slot length keeps the bound at least 1. Example: slot of 100, run of 90:
        // bound 9, relative offset 0..8; 8 is bumped to 9 and the run ends at 99, still inside the
        // slot.
        std::uint64_t offset = slot_begin + rng.below(slot_end - slot_begin - run - 1);
        if (offset % 4 == 0) {
            offset += 1;  // never on a 4-byte boundary, let alone a sector or a block
        }
        // Copies follow each other with no gap, so only the first is moved off a 4-byte boundary;
        // the rest start at whatever the sizes before them add up to.
        for (const Payload* payload : copies) {
            placements.push_back({offset, payload});
            offset += payload->bytes.size();
        }
    }
    return placements;
}

// Reads only the data of a sparse file (SEEK_DATA / SEEK_HOLE), as fast as
// read(2) goes: the lower bound for a scan of it.
int read_data(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw Error("cannot open " + path + ": " + std::strerror(errno));
    }
    std::vector<unsigned char> buffer(1U << 20);
    std::uint64_t total = 0;
    const auto started = std::chrono::steady_clock::now();
    for (off_t pos = 0;;) {
        // SEEK_DATA fails once no data follows pos, which ends the scan; holes are skipped without
        // any read.
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) {
            break;
        }
        // SEEK_HOLE finds the end of file at the latest, so each data range is bounded.
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        for (off_t at = data; at < hole;) {
            const ssize_t n = ::pread(fd, buffer.data(), std::min<off_t>(static_cast<off_t>(buffer.size()), hole - at), at);
            // A read that fails or returns nothing inside a data range is reported as an error.
            if (n <= 0) {
                throw Error("read of " + path + " failed");
            }
            at += n;
            total += static_cast<std::uint64_t>(n);
        }
        pos = hole;
    }
    ::close(fd);
    // The time covers only the seeks and reads, not the open.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%llu bytes of data in %.6f s\n", static_cast<unsigned long long>(total), seconds);
    return 0;
}

void write_manifest(const std::string& path, std::uint64_t size, std::uint64_t every,
                    const std::vector<Placement>& placements) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        throw Error("cannot create " + path + ": " + std::strerror(errno));
    }
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    std::fprintf(f, "# frambit benchmark image: %llu bytes, one movie-list copy every %llu bytes\n",
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(every));
    std::fprintf(f, "# offset length movie_chunks source\n");
    for (const auto& p : placements) {
        std::fprintf(f, "%llu %llu %llu %s\n", static_cast<unsigned long long>(p.offset),
                     static_cast<unsigned long long>(p.payload->bytes.size()),
                     static_cast<unsigned long long>(p.payload->movie_chunks), p.payload->name.c_str());
        bytes += p.payload->bytes.size();
        chunks += p.payload->movie_chunks;
    }
    std::fprintf(f, "# total copies=%zu movie_chunks=%llu bytes=%llu\n", placements.size(),
                 static_cast<unsigned long long>(chunks), static_cast<unsigned long long>(bytes));
    // ferror is read before fclose, after which the stream may not be used; fclose's own result
    // catches buffered writes that fail on close.
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) {
        throw Error("cannot write " + path);
    }
}

[[noreturn]] void usage() {
    std::fputs(
        "usage:\n"
        "  frambit-bench-gen random OUT SIZE [--every BYTES] [--share FRACTION] [--seed N] [--manifest FILE]\n"
        "                    (--avi FILE | --avi-as-db FILE)...\n"
        "  frambit-bench-gen digits OUT SIZE [--seed N]\n"
        "  frambit-bench-gen movi AVI OUT [--as-db]\n"
        "  frambit-bench-gen read-data FILE\n"
        "SIZE/BYTES accept K, M, G, T suffixes (powers of 1024).\n",
        stderr);
    // Status 2 tells usage mistakes apart from runtime errors, which exit 1.
    std::exit(2);
}

int run(const std::vector<std::string>& args) {
    // read-data takes one argument, so it is checked before the three-argument minimum the other
    // modes need.
    if (args.size() == 2 && args[0] == "read-data") {
        return read_data(args[1]);
    }
    if (args.size() < 3) {
        usage();
    }
    const std::string& mode = args[0];
    if (mode == "movi") {
        bool as_db = false;
        // After its two paths, movi accepts only --as-db.
        for (std::size_t i = 3; i < args.size(); ++i) {
            if (args[i] == "--as-db") {
                as_db = true;
            } else {
                usage();
            }
        }
        const Payload payload = extract_movi(args[1], as_db);
        // Written through Output, so OUT appears only when complete.
        Output out(args[2]);
        out.write(payload.bytes);
        out.commit();
        std::printf("%zu bytes, %llu movie chunks\n", payload.bytes.size(),
                    static_cast<unsigned long long>(payload.movie_chunks));
        return 0;
    }
    if (mode != "random" && mode != "digits") {
        usage();
    }
    const std::string out_path = args[1];
    const std::uint64_t size = parse_size(args[2]);
    std::uint64_t every = 64ULL << 20;
    double share = 0;
    // Each mode has its own default seed; --seed also goes through parse_size, so "--seed 1K"
    // means 1024.
    std::uint64_t seed = mode == "random" ? 0x0f4a3b1dULL : 0x5eed0d19ULL;
    std::optional<std::string> manifest;
    std::vector<std::pair<std::string, bool>> avis;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& opt = args[i];
        // Every option takes a value, so a trailing option without one is a usage error; options
        // for random alone fall through to usage in digits mode.
        if (i + 1 >= args.size()) {
            usage();
        }
        const std::string& value = args[++i];
        if (opt == "--seed") {
            seed = parse_size(value);
        } else if (mode == "random" && opt == "--every") {
            every = parse_size(value);
        } else if (mode == "random" && opt == "--share") {
            // atof yields 0 for text that is not a number, which plan_placements treats as no
            // share: one copy per slot.
            share = std::atof(value.c_str());
        } else if (mode == "random" && opt == "--manifest") {
            manifest = value;
        } else if (mode == "random" && opt == "--avi") {
            avis.emplace_back(value, false);
        } else if (mode == "random" && opt == "--avi-as-db") {
            avis.emplace_back(value, true);
        } else {
            usage();
        }
    }
    // A zero every would keep the slot loop in plan_placements from advancing.
    if (size == 0 || every == 0) {
        throw Error("size and --every must be positive");
    }
    std::vector<Payload> payloads;
    payloads.reserve(avis.size());
    for (const auto& [path, as_db] : avis) {
        payloads.push_back(extract_movi(path, as_db));
        // Matches the 2 spare bytes plan_placements needs: a payload that cannot fit in a full
        // slot could never be placed.
        if (payloads.back().bytes.size() + 2 > every) {
            throw Error(path + ": movie list larger than --every");
        }
    }
    // The placements point into payloads, which lives until run returns.
    const std::vector<Placement> placements = plan_placements(size, every, share, seed, payloads);
    write_image(out_path, size, mode == "digits" ? Fill::digits : Fill::random, seed, placements);
    if (manifest) {
        // The manifest is written only after the image is committed, so it always describes a
        // finished image.
        write_manifest(*manifest, size, every, placements);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The program name is dropped, so args[0] is the mode.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frambit-bench-gen: %s\n", e.what());
        return 1;
    }
}

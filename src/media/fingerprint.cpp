// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/unique_fd.h"

namespace fingerprint {

namespace {

const off_t MIB = 1 << 20;

const std::string KEEP_HDR = "keep-hdr", HDR_TO_SDR = "hdr-to-sdr", NO_HDR = "no-hdr";

// Reads `length` bytes from `offset`, or fewer at the end; nothing on an error.
std::optional<std::vector<unsigned char>> bytes_at(int fd, off_t offset, off_t length) {
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, offset + static_cast<off_t>(got));
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::string hex(const unsigned char* bytes, size_t length) {
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0xF];
    }
    return text;
}

// The SHA-256 of the first MiB and the last one (or what is left after the first): what the
// fingerprints of earlier versions name.
std::optional<std::string> hash_of_ends(int fd, off_t size) {
    const auto head = bytes_at(fd, 0, std::min(size, MIB));
    const off_t tail_start = std::max(std::min(size, MIB), size - MIB);
    const auto tail = bytes_at(fd, tail_start, size - tail_start);
    if (!head || !tail) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), head->data(), head->size()) != 1 ||
        EVP_DigestUpdate(context.get(), tail->data(), tail->size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return std::nullopt;
    return hex(digest.data(), length);
}

// The XXH3-128 of the file's `size` bytes, read in order; nothing on an error, on a file that
// turns out shorter, or on a stop.
std::optional<std::string> hash_of_whole(int fd, off_t size, std::stop_token stop) {
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return std::nullopt;
    ::posix_fadvise(fd, 0, size, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> chunk(static_cast<size_t>(MIB));
    for (off_t done = 0; done < size;) {
        if (stop.stop_requested()) return std::nullopt;
        const ssize_t n = ::pread(fd, chunk.data(), static_cast<size_t>(std::min(MIB, size - done)), done);
        if (n <= 0) return std::nullopt;
        if (XXH3_128bits_update(state.get(), chunk.data(), static_cast<size_t>(n)) != XXH_OK)
            return std::nullopt;
        done += n;
    }
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state.get()));
    return hex(canonical.digest, sizeof canonical.digest);
}

struct Hashes {
    std::string whole, ends;
};

// What changes whenever a file's bytes do: besides its size and date, the time of its last
// change, which the kernel sets at every write and no program can set back.
using Identity = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;

Identity identity_of(const struct stat& info) {
    return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

// The hashes of the files read so far in this process: the window asks again of every row at
// each change of its settings, and the run after it once more, and a read costs a disk's time.
class ReadBefore {
public:
    std::optional<Hashes> find(const Identity& file) {
        std::lock_guard lock(mutex_);
        const auto found = hashes_.find(file);
        if (found == hashes_.end()) return std::nullopt;
        return found->second;
    }
    void keep(const Identity& file, const Hashes& hashes) {
        std::lock_guard lock(mutex_);
        if (hashes_.size() >= KEPT) hashes_.clear();
        hashes_.insert_or_assign(file, hashes);
    }

private:
    static constexpr size_t KEPT = 10000;
    std::mutex mutex_;
    std::map<Identity, Hashes> hashes_;
};

// A file changed in the last seconds may still be being written, several times within one tick
// of the kernel's clock, which its change time cannot tell apart.
bool changed_lately(const struct stat& info) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - info.st_ctim.tv_sec < 3;
}

std::optional<Hashes> hashes_of(int fd, const struct stat& info, std::stop_token stop) {
    static ReadBefore read_before;
    const Identity file = identity_of(info);
    if (auto known = read_before.find(file)) return known;
    const auto whole = hash_of_whole(fd, info.st_size, stop);
    const auto ends = whole ? hash_of_ends(fd, info.st_size) : std::nullopt;
    if (!ends) return std::nullopt;
    const Hashes hashes{*whole, *ends};
    if (!changed_lately(info)) read_before.keep(file, hashes);
    return hashes;
}

// What a fingerprint says. An earlier version's has no hash of the whole file; version 1's no
// level nor HDR choice either.
struct Parts {
    int version = 3;
    std::string_view bytes, whole, ends, level, hdr;
    std::string_view made;  // empty for an editing copy at the source's size
};

std::optional<Parts> parse(std::string_view text) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    const auto made_at = [&](size_t index) -> std::optional<std::string_view> {
        if (fields.size() == index) return std::string_view();
        if (fields.size() == index + 1 && !fields[index].empty()) return fields[index];
        return std::nullopt;
    };
    if (fields[0] == "v3")
        if (const auto made = made_at(6))
            return Parts{3, fields[1], fields[2], fields[3], fields[4], fields[5], *made};
    if (fields[0] == "v2")
        if (const auto made = made_at(5))
            return Parts{2, fields[1], {}, fields[2], fields[3], fields[4], *made};
    if (fields.size() == 4 && fields[0] == "v1") return Parts{1, fields[1], {}, fields[3], {}, {}, {}};
    return std::nullopt;
}

std::string text_of(const Parts& parts) {
    std::string text = "v3:" + std::string(parts.bytes) + ":" + std::string(parts.whole) + ":" +
                       std::string(parts.ends) + ":" + std::string(parts.level) + ":" +
                       std::string(parts.hdr);
    if (!parts.made.empty()) text += ":" + std::string(parts.made);
    return text;
}

// Nothing for what every earlier output was: an editing copy at the source's size.
std::string made_of(const Asked& asked) {
    if (asked.target == media::Target::editing && !asked.max_height) return "";
    std::string made = media::target_name(asked.target);
    if (asked.target == media::Target::sharing && asked.keep_channels) made += "-channels";
    if (asked.max_height) made += "," + std::to_string(*asked.max_height);
    return made;
}

// FAT keeps a file's date to 2 s: an output there may read as up to 2 s older than its source.
const auto DATE_SLACK = std::chrono::seconds(2);

bool written_since(const Dates& dates) {
    return !dates.source || !dates.found || *dates.source > *dates.found + DATE_SLACK;
}

// What the fingerprint of an earlier version can tell of a source: its size and its ends, which
// vouch for its middle only while the source has not been written since.
bool same_source(const Parts& found, const Parts& wanted, const Dates& dates) {
    if (found.bytes != wanted.bytes) return false;
    if (found.version == 3) return found.whole == wanted.whole;
    return found.ends == wanted.ends && !written_since(dates);
}

}  // namespace

std::optional<std::string> of_file(const std::filesystem::path& file, const Asked& asked,
                                   std::stop_token stop) {
    // Non-blocking, so that a FIFO given as a source cannot hold the open for ever.
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto hashes = hashes_of(fd.get(), info, stop);
    if (!hashes) return std::nullopt;
    const std::string bytes = std::to_string(info.st_size), level = media::quality_name(asked.quality),
                      made = made_of(asked);
    // Not the date: a card copied again, or a file copied without its date, is the same source.
    return text_of(
        {3, bytes, hashes->whole, hashes->ends, level, asked.keep_hdr ? KEEP_HDR : HDR_TO_SDR, made});
}

std::string as_made(const std::string& print, bool source_has_hdr) {
    auto parts = parse(print);
    if (source_has_hdr || !parts || parts->version != 3) return print;
    parts->hdr = NO_HDR;
    return text_of(*parts);
}

bool answers(const std::optional<std::string>& found, const std::string& wanted, const Dates& dates) {
    const auto have = found ? parse(*found) : std::nullopt;
    const auto want = parse(wanted);
    if (!have || !want || want->version != 3 || !same_source(*have, *want, dates)) return false;
    // Version 1 wrote no level nor HDR choice. Its output counts as converted before: skipping
    // loses nothing (the output stays, and the source can be asked again), while converting
    // every clip of a card again, unasked, after an update costs hours and room.
    if (have->version == 1) return true;
    // Keep HDR changes nothing for a source without HDR, which either side may know.
    return have->level == want->level && have->made == want->made &&
           (have->hdr == want->hdr || have->hdr == NO_HDR || want->hdr == NO_HDR);
}

}  // namespace fingerprint

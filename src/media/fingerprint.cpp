// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string_view>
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

std::optional<std::string> sha256_hex(const std::vector<unsigned char>& head,
                                      const std::vector<unsigned char>& tail) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), head.data(), head.size()) != 1 ||
        EVP_DigestUpdate(context.get(), tail.data(), tail.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return std::nullopt;
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0xF];
    }
    return text;
}

// What a fingerprint says; the level and HDR choice are empty in an earlier version's.
struct Parts {
    bool earlier = false;
    std::string_view bytes, digest, level, hdr;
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
    if (fields.size() == 4 && fields[0] == "v1") return Parts{true, fields[1], fields[3], {}, {}, {}};
    if (fields.size() == 5 && fields[0] == "v2")
        return Parts{false, fields[1], fields[2], fields[3], fields[4], {}};
    if (fields.size() == 6 && fields[0] == "v2" && !fields[5].empty())
        return Parts{false, fields[1], fields[2], fields[3], fields[4], fields[5]};
    return std::nullopt;
}

// Nothing for what every earlier output was: an editing copy at the source's size.
std::string made_of(const Asked& asked) {
    if (asked.target == media::Target::editing && !asked.max_height) return "";
    std::string made = ":" + media::target_name(asked.target);
    if (asked.target == media::Target::sharing && asked.keep_channels) made += "-channels";
    if (asked.max_height) made += "," + std::to_string(*asked.max_height);
    return made;
}

}  // namespace

std::optional<std::string> of_file(const std::filesystem::path& file, const Asked& asked) {
    // Non-blocking, so that a FIFO given as a source cannot hold the open for ever.
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const off_t size = info.st_size;
    auto head = bytes_at(fd.get(), 0, std::min(size, MIB));
    // The last MiB, or what is left after the first one.
    const off_t tail_start = std::max(std::min(size, MIB), size - MIB);
    auto tail = bytes_at(fd.get(), tail_start, size - tail_start);
    if (!head || !tail) return std::nullopt;
    auto digest = sha256_hex(*head, *tail);
    if (!digest) return std::nullopt;
    // Not the date: a card copied again, or a file copied without its date, is the same source.
    return "v2:" + std::to_string(size) + ":" + *digest + ":" + media::quality_name(asked.quality) + ":" +
           (asked.keep_hdr ? KEEP_HDR : HDR_TO_SDR) + made_of(asked);
}

std::string as_made(const std::string& print, bool source_has_hdr) {
    const auto parts = parse(print);
    if (source_has_hdr || !parts || parts->earlier) return print;
    std::string made = "v2:" + std::string(parts->bytes) + ":" + std::string(parts->digest) + ":" +
                       std::string(parts->level) + ":" + NO_HDR;
    if (!parts->made.empty()) made += ":" + std::string(parts->made);
    return made;
}

bool answers(const std::optional<std::string>& found, const std::string& wanted) {
    const auto have = found ? parse(*found) : std::nullopt;
    const auto want = parse(wanted);
    if (!have || !want || have->bytes != want->bytes || have->digest != want->digest) return false;
    // An earlier version wrote no level nor HDR choice. Its output counts as converted before:
    // skipping loses nothing (the output stays, and the source can be asked again), while
    // converting every clip of a card again, unasked, after an update costs hours and room.
    if (have->earlier || want->earlier) return true;
    // Keep HDR changes nothing for a source without HDR, which either side may know.
    return have->level == want->level && have->made == want->made &&
           (have->hdr == want->hdr || have->hdr == NO_HDR || want->hdr == NO_HDR);
}

}  // namespace fingerprint

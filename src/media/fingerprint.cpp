// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

#include "base/unique_fd.h"

namespace fingerprint {

namespace {

const off_t MIB = 1 << 20;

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

}  // namespace

std::optional<std::string> of_file(const std::filesystem::path& file) {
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
    const long long nanoseconds =
        static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    return "v1:" + std::to_string(size) + ":" + std::to_string(nanoseconds) + ":" + *digest;
}

}  // namespace fingerprint

// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace test_support {

// Serves in-memory bodies over HTTP on the loopback address, one connection at a time, from a
// background thread. The constructor binds and listens before it starts that thread, so url()
// gives a usable address once construction returns, and early clients wait in the listen queue.
// The thread runs serve(), which hands each accepted connection to answer() for a single request
// and response, then closes it. The stop flag and the two counters are atomic because the owner's
// thread uses them while the server runs.
HttpServer::HttpServer(std::map<std::string, std::string> files, std::chrono::milliseconds trickle_delay)
    : files_(std::move(files)), trickle_delay_(trickle_delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // the system picks a free port
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // getsockname has overwritten the zero port with the one bound, in network byte order.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    // The flag must be set before the join, or serve() would never leave its loop. The listener is
    // closed after the join, so the thread never polls a closed descriptor.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string HttpServer::url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void HttpServer::serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms limit lets an idle loop look at stopping_ again; a plain blocking accept would
        // hold up the destructor until a client came.
        if (::poll(&p, 1, 50) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

namespace {

bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
        // that hung up into an error here, where SIGPIPE would by default end the whole test
        // process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    // The four-iterator form makes texts of different length unequal. The unsigned char parameters
    // matter, as tolower is undefined for negative values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// yt-dlp tells a DASH manifest from a video by its type.
std::string content_type(const std::string& name) {
    if (name.ends_with(".mpd")) return "application/dash+xml";
    if (name.ends_with(".webm")) return "video/webm";
    return "video/mp4";
}

// The value of a request header, whose name is matched without regard to case.
std::optional<std::string> header_value(const std::string& request, const std::string& name) {
    const size_t head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    // Starting at the first line end skips the request line. The last header ends at head_end
    // itself, which stops the loop.
    for (size_t at = request.find("\r\n"); at < head_end;) {
        const size_t start = at + 2;
        at = request.find("\r\n", start);
        std::string line = request.substr(start, at - start);
        auto colon = line.find(':');
        if (colon == std::string::npos || !same_ignoring_case(line.substr(0, colon), name)) continue;
        auto value_start = line.find_first_not_of(" \t", colon + 1);
        auto value_end = line.find_last_not_of(" \t");
        return value_start == std::string::npos ? "" : line.substr(value_start, value_end + 1 - value_start);
    }
    return std::nullopt;
}

std::optional<size_t> parse_number(const std::string& text) {
    size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12x" is caught by the end check and a number
    // too large for size_t by the error.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct ByteRange {
    size_t first;
    std::optional<size_t> last;  // inclusive; absent: to the end
};

// "bytes=N-" or "bytes=N-M"; nothing for any other form, which the answer then ignores as a
// server may.
std::optional<ByteRange> parse_range(const std::string& value) {
    const std::string unit = "bytes=";
    if (value.compare(0, unit.size(), unit) != 0) return std::nullopt;
    std::string bounds = value.substr(unit.size());
    auto dash = bounds.find('-');
    if (dash == std::string::npos) return std::nullopt;
    // "bytes=-500" has no first number and is refused here, so the whole body is sent with 200.
    auto first = parse_number(bounds.substr(0, dash));
    if (!first) return std::nullopt;
    if (dash + 1 == bounds.size()) return ByteRange{*first, std::nullopt};
    auto last = parse_number(bounds.substr(dash + 1));
    if (!last || *last < *first) return std::nullopt;
    return ByteRange{*first, last};
}

}  // namespace

void HttpServer::answer(int client) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p{client, POLLIN, 0};
        // The limit applies to each wait: a client silent for two seconds is dropped unanswered,
        // since it would keep others from being served.
        if (::poll(&p, 1, 2000) <= 0) return;
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
    }
    auto first_space = request.find(' ');
    auto second_space = request.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return;
    std::string method = request.substr(0, first_space);
    // Skips the space and the leading slash: in "GET /clip.mp4 HTTP/1.1" the spaces are at 3 and
    // 13, so 8 characters from 5 give "clip.mp4", a key of files_.
    std::string target = request.substr(first_space + 2, second_space - first_space - 2);

    std::optional<std::string> range_value = header_value(request, "Range");
    if (range_value) ++range_requests_;

    auto file = files_.find(target);
    if (file == files_.end()) {
        std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(client, missing.data(), missing.size());
        return;
    }
    const std::string& body = file->second;
    std::optional<ByteRange> range = range_value ? parse_range(*range_value) : std::nullopt;
    // An empty body always ends here when a range was parsed, which keeps body.size() - 1 below
    // from wrapping around.
    if (range && range->first >= body.size()) {
        std::string unsatisfiable = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                    std::to_string(body.size()) +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(client, unsatisfiable.data(), unsatisfiable.size());
        return;
    }
    size_t first = 0, size = body.size();
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (range) {
        // A last byte past the end is cut to the body: for 1000 bytes, "bytes=900-2000" gives last
        // 999 and size 100.
        const size_t last = std::min(range->last.value_or(body.size() - 1), body.size() - 1);
        first = range->first;
        size = last + 1 - first;
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(last) + "/" + std::to_string(body.size()) + "\r\n";
    }
    head += "Content-Type: " + content_type(target) +
            "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(size) +
            "\r\nConnection: close\r\n\r\n";
    if (!send_all(client, head.data(), head.size()) || method == "HEAD") return;
    // Counted before the first body byte goes out, so a download broken off midway counts, while
    // HEAD, 404 and 416 do not.
    ++body_requests_;
    const char* data = body.data() + first;
    if (trickle_delay_.count() == 0) {
        send_all(client, data, size);
        return;
    }
    const size_t piece = 1024;
    // Looking at stopping_ between pieces lets the destructor cut a slow download short. A body of
    // 2500 bytes goes out as 1024, 1024 and 452.
    for (size_t at = 0; at < size && !stopping_; at += piece) {
        if (!send_all(client, data + at, std::min(piece, size - at))) return;
        std::this_thread::sleep_for(trickle_delay_);
    }
}

}  // namespace test_support

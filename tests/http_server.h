// SPDX-License-Identifier: GPL-3.0-or-later
// A small HTTP server on 127.0.0.1 and a free port, for downloads in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace test_support {

class HttpServer {
public:
    // Serves each named body at "/<name>", as video/mp4 (a ".webm" as video/webm, a ".mpd" as a
    // DASH manifest); everything else is 404. A request for
    // "Range: bytes=N-" or "bytes=N-M" gets that part as 206 Partial Content, as a server that
    // lets a download resume would answer. A trickle delay sends the bodies in small pieces with
    // that pause between them.
    explicit HttpServer(std::map<std::string, std::string> files,
                        std::chrono::milliseconds trickle_delay = std::chrono::milliseconds(0));
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::string url(const std::string& name) const;
    int body_requests() const { return body_requests_; }
    // Requests that carried a Range header, honoured or not.
    int range_requests() const { return range_requests_; }

private:
    void serve();
    void answer(int client);

    std::map<std::string, std::string> files_;
    std::chrono::milliseconds trickle_delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> body_requests_{0};
    std::atomic<int> range_requests_{0};
    std::thread thread_;
};

}  // namespace test_support

// SPDX-License-Identifier: GPL-3.0-or-later
// Room held in a file system for the outputs being written into it: a conversion that starts
// beside others counts what they will still write, not only what is free now.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

namespace space_claims {

// Free bytes in the file system that holds a folder; nothing when it cannot be told.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;

class Ledger;

// The room one output holds while it is written: its estimate less what its file holds so far.
// Let go when destroyed.
class Claim {
public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) = delete;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

    // The file the output is written to: what it holds no longer counts as still to come.
    void written_to(const std::filesystem::path& file);

private:
    friend class Ledger;
    Claim(Ledger* ledger, std::uint64_t id) : ledger_(ledger), id_(id) {}
    Ledger* ledger_;
    std::uint64_t id_;  // 0: nothing held
};

// There is not room for the output, and no other output is being written there to wait for.
struct NoRoom {
    std::uint64_t free = 0;
};

// The claim was given up at a stop.
struct Stopped {};

// Told once when a claim has to wait: what it needs, what is free, and what the outputs being
// written there will still take of it.
struct Waiting {
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
    std::uint64_t held = 0;
};

class Ledger {
public:
    // `recheck`: how often a waiting claim looks at the free space again, which other programs
    // change too.
    explicit Ledger(FreeSpace free_space, std::chrono::milliseconds recheck = std::chrono::seconds(1));
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Room for `bytes` in the file system of `folder`, beside what the claims there still hold.
    // When it does not fit beside them, it waits until it fits (on_wait told first) or none is
    // left, and the answer is then the one it would have had after them: a claim that ends
    // without its output (a failure) leaves its room to the others. Room is given unjudged where
    // the free space cannot be told.
    std::variant<Claim, NoRoom, Stopped> claim(const std::filesystem::path& folder, std::uint64_t bytes,
                                               std::stop_token stop,
                                               const std::function<void(const Waiting&)>& on_wait = {});

    // The one the conversions of this program share, on the file systems' own figures.
    static Ledger& shared();

private:
    friend class Claim;
    struct Held {
        dev_t device = 0;
        std::uint64_t bytes = 0;
        std::optional<std::filesystem::path> file;
    };
    // What the claims on `device` will still write. Under mutex_.
    std::uint64_t still_held(dev_t device) const;
    bool any_on(dev_t device) const;
    void release(std::uint64_t id);
    void track(std::uint64_t id, const std::filesystem::path& file);

    FreeSpace free_space_;
    std::chrono::milliseconds recheck_;
    mutable std::mutex mutex_;
    std::condition_variable_any released_;
    std::map<std::uint64_t, Held> held_;  // under mutex_
    std::uint64_t last_id_ = 0;           // under mutex_
    std::uint64_t releases_ = 0;          // under mutex_: claims ended so far
};

}  // namespace space_claims

// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/space_claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

using space_claims::Claim;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr auto MOST = std::numeric_limits<std::uint64_t>::max();

// A file system whose free space the test sets; what the claimed outputs write is real, and
// what they write is no longer free.
struct Disk {
    TempDir dir;
    std::atomic<std::uint64_t> free{0};
    space_claims::Ledger ledger{
        [this](const fs::path&) -> std::optional<std::uint64_t> { return free.load(); }};
    int files = 0;

    Claim claim(std::uint64_t bytes) {
        auto claimed = ledger.claim(dir.path(), bytes, {});
        return std::get<Claim>(std::move(claimed));
    }
    // The output of `claim` holds `bytes` now.
    fs::path write(Claim& claim, std::uint64_t bytes) {
        const fs::path file = dir.file("output" + std::to_string(++files));
        test_support::write_file(file, std::string(bytes, 'x'));
        claim.written_to(file);
        free -= bytes;
        return file;
    }
};

// What a claim of `bytes` comes to: "claimed", "no room, <free> free", or, for one that has to
// wait, what it waits for; a wait is stopped at once.
std::string outcome_of(Disk& disk, std::uint64_t bytes) {
    std::stop_source stop;
    std::string waited = "stopped";
    auto claimed = disk.ledger.claim(
        disk.dir.path(), bytes, stop.get_token(), [&](const space_claims::Waiting& waiting) {
            waited = "waits: needs " + std::to_string(waiting.needed) + ", others will write " +
                     std::to_string(waiting.held) + " of " + std::to_string(waiting.free) + " free";
            stop.request_stop();
        });
    if (std::holds_alternative<Claim>(claimed)) return "claimed";
    if (const auto* no_room = std::get_if<space_claims::NoRoom>(&claimed))
        return "no room, " + std::to_string(no_room->free) + " free";
    return waited;
}

// A claim counts what the outputs being written will still write: their estimates less what
// their files hold, never less than nothing.
TEST(SpaceClaims, AClaimCountsWhatTheOutputsBeingWrittenWillStillWrite) {
    struct Running {
        std::uint64_t estimate;
        std::uint64_t written;
    };
    struct Case {
        std::string why;
        std::uint64_t free;
        std::vector<Running> running;
        std::uint64_t bytes;
        std::string outcome;
    };
    const Case cases[] = {
        {"nothing running, room", 100, {}, 60, "claimed"},
        {"nothing running, too little", 50, {}, 60, "no room, 50 free"},
        {"one running, nothing written yet",
         100,
         {{60, 0}},
         60,
         "waits: needs 60, others will write 60 of 100 free"},
        {"one running, room beside the rest of it", 100, {{60, 40}}, 40, "claimed"},
        {"one running, a byte short",
         100,
         {{60, 40}},
         41,
         "waits: needs 41, others will write 20 of 60 free"},
        {"one that wrote past its estimate", 100, {{60, 70}}, 30, "claimed"},
        {"two running", 200, {{60, 10}, {50, 0}}, 90, "claimed"},
        {"two running, a byte short",
         200,
         {{60, 10}, {50, 0}},
         91,
         "waits: needs 91, others will write 100 of 190 free"},
        {"the most a count holds, beside one running",
         100,
         {{60, 0}},
         MOST,
         "waits: needs " + std::to_string(MOST) + ", others will write 60 of 100 free"},
        {"a byte beside one running that takes the most",
         MOST,
         {{MOST, 0}},
         1,
         "waits: needs 1, others will write " + std::to_string(MOST) + " of " + std::to_string(MOST) +
             " free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Disk disk;
        disk.free = c.free;
        std::vector<Claim> claims;
        for (const auto& running : c.running) {
            claims.push_back(disk.claim(running.estimate));
            if (running.written) disk.write(claims.back(), running.written);
        }
        EXPECT_EQ(outcome_of(disk, c.bytes), c.outcome);
    }
}

// The outcome of a claim that waits for `disk`'s running ones, once it has come.
std::string waited_outcome(std::future<std::string>& outcome) {
    if (!test_support::wait_until(
            [&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(10)))
        return "still waiting";
    return outcome.get();
}

// A claim that has to wait gets, once the others are done, the answer it would have had after
// them: the room of one that ended without its output, or no room beside one that kept it.
TEST(SpaceClaims, AWaitingClaimGetsTheAnswerItWouldHaveHadAfterTheOthers) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "the other's output kept" : "the other's output given up");
        Disk disk;
        disk.free = 100;
        std::optional<Claim> running = disk.claim(60);
        std::atomic<bool> waiting{false};
        auto outcome = std::async(std::launch::async, [&] {
            auto claimed = disk.ledger.claim(disk.dir.path(), 60, {},
                                             [&](const space_claims::Waiting&) { waiting = true; });
            if (std::holds_alternative<Claim>(claimed)) return std::string("claimed");
            if (const auto* no_room = std::get_if<space_claims::NoRoom>(&claimed))
                return "no room, " + std::to_string(no_room->free) + " free";
            return std::string("stopped");
        });
        ASSERT_TRUE(test_support::wait_until([&] { return waiting.load(); }, std::chrono::seconds(10)));
        const fs::path written = disk.write(*running, 60);
        if (!kept) {
            fs::remove(written);
            disk.free += 60;
        }
        running.reset();
        EXPECT_EQ(waited_outcome(outcome), kept ? "no room, 40 free" : "claimed");
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/space_claims.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "media/output_size.h"

namespace space_claims {

namespace fs = std::filesystem;

namespace {

constexpr auto MOST = std::numeric_limits<std::uint64_t>::max();

std::optional<dev_t> device_of(const fs::path& folder) {
    struct stat info;
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

// What a file holds now. One that is gone (given its finished name, say) counts as empty: the
// whole estimate is then still held, the safe side, until its claim ends a moment later.
std::uint64_t size_of(const fs::path& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Claim::Claim(Claim&& other) noexcept : ledger_(other.ledger_), id_(std::exchange(other.id_, 0)) {}

Claim::~Claim() {
    if (id_ != 0) ledger_->release(id_);
}

void Claim::written_to(const fs::path& file) {
    if (id_ != 0) ledger_->track(id_, file);
}

Ledger::Ledger(FreeSpace free_space, std::chrono::milliseconds recheck)
    : free_space_(std::move(free_space)), recheck_(recheck) {}

std::uint64_t Ledger::still_held(dev_t device) const {
    std::uint64_t held = 0;
    for (const auto& [id, claim] : held_) {
        if (claim.device != device) continue;
        const std::uint64_t written = claim.file ? size_of(*claim.file) : 0;
        // Estimates may be the most a count holds: their sum stops there instead of wrapping.
        if (written < claim.bytes) held += std::min(claim.bytes - written, MOST - held);
    }
    return held;
}

bool Ledger::any_on(dev_t device) const {
    for (const auto& [id, claim] : held_)
        if (claim.device == device) return true;
    return false;
}

std::variant<Claim, NoRoom, Stopped> Ledger::claim(const fs::path& folder, std::uint64_t bytes,
                                                   std::stop_token stop,
                                                   const std::function<void(const Waiting&)>& on_wait) {
    const auto device = device_of(folder);
    if (!device) return Claim(this, 0);
    std::unique_lock lock(mutex_);
    bool told = false;
    for (;;) {
        if (stop.stop_requested()) return Stopped{};
        const auto free = free_space_(folder);
        const std::uint64_t held = still_held(*device);
        if (!free || (held <= *free && bytes <= *free - held)) {
            held_[++last_id_] = Held{*device, bytes, std::nullopt};
            return Claim(this, last_id_);
        }
        if (!any_on(*device)) return NoRoom{*free};
        if (!told && on_wait) {
            told = true;
            lock.unlock();
            on_wait({bytes, *free, held});
            lock.lock();
            continue;
        }
        // Woken by a claim that ends; now and then anyway, since other programs free space too.
        const std::uint64_t seen = releases_;
        released_.wait_for(lock, stop, recheck_, [&] { return releases_ != seen; });
    }
}

void Ledger::release(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(id);
        ++releases_;
    }
    released_.notify_all();
}

void Ledger::track(std::uint64_t id, const fs::path& file) {
    std::lock_guard lock(mutex_);
    if (auto it = held_.find(id); it != held_.end()) it->second.file = file;
}

Ledger& Ledger::shared() {
    // Never destroyed: a conversion still running at exit may let its claim go after statics are.
    static Ledger* const ledger =
        new Ledger([](const fs::path& folder) { return output_size::free_bytes(folder.string()); });
    return *ledger;
}

}  // namespace space_claims

// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/said.h"

namespace jobs {

namespace {

using base::Weight;

// Some lines that are no failure have always stayed under --quiet (a removed leftover, what
// ffprobe said): they keep the error's weight.
struct WeightOf {
    // Each alternative of Said needs an overload that accepts it, or the std::visit in weight_of
    // does not compile.
    Weight operator()(const AnalysisStarted&) const { return Weight::info; }
    Weight operator()(const ConversionStarted&) const { return Weight::info; }
    Weight operator()(const PlanNote& said) const {
        // The one notice here whose weight depends on its content: a plan's note may tell of a
        // plain change or warn of one.
        return said.note.kind == plan::Note::Kind::warning ? Weight::warning : Weight::info;
    }
    Weight operator()(const NameTaken&) const { return Weight::warning; }
    Weight operator()(const LeftoverRemoved&) const { return Weight::error; }
    Weight operator()(const AlreadyConverted&) const { return Weight::info; }
    Weight operator()(const BeingConverted&) const { return Weight::info; }
    Weight operator()(const WaitingForRoom&) const { return Weight::info; }
    Weight operator()(const ProbeSaid&) const { return Weight::error; }
    Weight operator()(const NoDuration&) const { return Weight::error; }
    Weight operator()(const Refused&) const { return Weight::error; }
    Weight operator()(const ProbeFailed&) const { return Weight::error; }
    Weight operator()(const EncodeFailed&) const { return Weight::error; }
    Weight operator()(const DownloadFailed&) const { return Weight::error; }
    Weight operator()(const PartKept&) const { return Weight::info; }
    // Heavier than PartKept, because this part has no name of its own and stays where ffmpeg wrote
    // it.
    Weight operator()(const PartLeft&) const { return Weight::warning; }
    Weight operator()(const DateNotKept&) const { return Weight::warning; }
    // Warning is itself a variant held as one alternative of Said, so this overload covers all its
    // kinds without looking inside.
    Weight operator()(const Warning&) const { return Weight::warning; }
};

}  // namespace

base::Weight weight_of(const Said& said) { return std::visit(WeightOf{}, said); }

// Leftovers are told even when the download then succeeds or is stopped, as they were removed
// either way. Downloads come before parts, and the failure is last.
std::vector<Said> said_of(const downloader::Fetched& fetched) {
    std::vector<Said> said;
    for (const auto& folder : fetched.removed_downloads)
        said.push_back(LeftoverRemoved{LeftoverRemoved::Kind::partial_download, folder});
    for (const auto& part : fetched.removed_parts)
        said.push_back(LeftoverRemoved{LeftoverRemoved::Kind::partial_file, part});
    // A cancelled download is a stop and gets no notice of failure. For the others, yt-dlp's own
    // lines travel with the message, and may be absent.
    if (fetched.failure && fetched.failure->kind != media::FailureKind::cancelled)
        said.push_back(DownloadFailed{fetched.failure->message, fetched.yt_dlp_said});
    return said;
}

}  // namespace jobs

// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/unique_fd.h"
#include "media/ownership.h"
#include "support.h"

using output_file::OutputFile;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// The program's own naming: "clip.mov" and its kind are no outputs of it.
const naming::Naming OURS;

using Folder = std::map<std::string, std::string>;

// Every file in a folder with its content.
Folder contents(const std::string& dir) {
    Folder files;
    for (const auto& name : test_support::list_dir(dir))
        files[name] = test_support::read_file(dir + "/" + name);
    return files;
}

// The same, leaving out folders.
Folder contents_but_folders(const std::string& dir) {
    Folder files;
    for (const auto& name : test_support::list_dir(dir))
        if (!fs::is_directory(dir + "/" + name)) files[name] = test_support::read_file(dir + "/" + name);
    return files;
}

std::string error_name(const std::system_error& e) { return ::strerrorname_np(e.code().value()); }

enum class Step { commit, keep_partial, discard, destruction };

// What the step gave: "done", "kept <name>", "nothing kept" or "threw <errno name>".
std::string take(Step step, OutputFile& file) {
    try {
        switch (step) {
            case Step::commit: file.commit(); return "done";
            case Step::keep_partial: {
                auto kept = file.keep_partial();
                return kept ? "kept " + kept->filename().string() : "nothing kept";
            }
            case Step::discard: file.discard(); return "done";
            case Step::destruction: return "done";
        }
    } catch (const std::system_error& e) {
        return "threw " + error_name(e);
    }
    return "";
}

// What each way to end leaves in the folder once the OutputFile is gone, for each state of the
// partial file the writer left. While it is written, only the ".part" and its record are there.
TEST(OutputFile, EachEndingLeavesOnlyWhatItShould) {
    struct Case {
        Step step;
        std::optional<std::string> partial;  // nothing: the part was removed
        std::string outcome;
        Folder left;
    };
    const Case cases[] = {
        {Step::commit, "bytes", "done", {{"clip.mov", "bytes"}}},
        {Step::commit, "", "done", {{"clip.mov", ""}}},
        {Step::commit, std::nullopt, "threw ENOENT", {}},
        {Step::keep_partial, "bytes", "kept clip_partial.mov", {{"clip_partial.mov", "bytes"}}},
        {Step::keep_partial, "", "nothing kept", {}},
        {Step::keep_partial, std::nullopt, "nothing kept", {}},
        {Step::discard, "bytes", "done", {}},
        {Step::discard, "", "done", {}},
        {Step::discard, std::nullopt, "done", {}},
        {Step::destruction, "bytes", "done", {}},
        {Step::destruction, "", "done", {}},
        {Step::destruction, std::nullopt, "done", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        SCOPED_TRACE(c.partial.value_or("(no partial file)"));
        TempDir dir;
        std::string outcome;
        {
            auto file = OutputFile::reserve(dir.file("clip.mov"));
            EXPECT_EQ(test_support::list_dir(dir.path()),
                      (std::vector<std::string>{"clip.mov.part", "clip.mov.part.source"}))
                << "not only the part and its record";
            EXPECT_EQ(file.partial(), dir.file("clip.mov.part"));
            if (c.partial)
                test_support::write_file(file.partial(), *c.partial);
            else
                fs::remove(file.partial());
            outcome = take(c.step, file);
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(contents(dir.path()), c.left);
    }
}

TEST(OutputFile, APartKeptBesideAnEarlierOneTakesTheNextFreeName) {
    TempDir dir;
    test_support::write_file(dir.file("clip_partial.mov"), "earlier");
    auto file = OutputFile::reserve(dir.file("clip.mov"));
    test_support::write_file(file.partial(), "bytes");
    EXPECT_EQ(file.keep_partial(), dir.file("clip_partial_1.mov"));
    EXPECT_EQ(contents(dir.path()),
              (Folder{{"clip_partial.mov", "earlier"}, {"clip_partial_1.mov", "bytes"}}));
}

// Another program may take the finished name while we write: its file is never replaced, and
// ours takes the next free name, said as reserve() says it.
TEST(OutputFile, ANameTakenWhileWritingIsNeverReplacedCommitStepsPastIt) {
    struct Case {
        std::string why;
        std::vector<std::string> theirs;  // made while ours was written
        std::string ours;
    };
    const Case cases[] = {
        {"the name", {"clip.mov"}, "clip_1.mov"},
        {"an empty file at the name", {"clip.mov"}, "clip_1.mov"},
        {"the name and the next", {"clip.mov", "clip_1.mov"}, "clip_2.mov"},
        {"the next one's part only", {"clip.mov", "clip_1.mov.part"}, "clip_2.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        auto file = OutputFile::reserve(dir.file("clip.mov"));
        test_support::write_file(file.partial(), "ours");
        Folder expected{{c.ours, "ours"}};
        for (const auto& name : c.theirs) {
            const std::string content = c.why.starts_with("an empty") ? "" : "theirs " + name;
            test_support::write_file(dir.file(name), content);
            expected[name] = content;
        }
        std::vector<std::string> tried;
        file.commit([&](const fs::path& name) { tried.push_back(name.filename().string()); });
        EXPECT_EQ(file.path(), dir.file(c.ours));
        EXPECT_EQ(tried.back(), c.ours);
        EXPECT_EQ(contents(dir.path()), expected);
    }
}

// A file another program put at our ".part" is not ours to remove.
TEST(OutputFile, AFileRenamedOverThePartIsNeverRemoved) {
    for (Step step : {Step::discard, Step::destruction, Step::keep_partial}) {
        SCOPED_TRACE(static_cast<int>(step));
        TempDir dir;
        {
            auto file = OutputFile::reserve(dir.file("clip.mov"));
            test_support::write_file(dir.file("theirs"), "");
            fs::rename(dir.file("theirs"), file.partial());
            take(step, file);
        }
        EXPECT_EQ(contents(dir.path()), (Folder{{"clip.mov.part", ""}}));
    }
}

void leave_as_killed_run(const std::string& first) { test_support::leave_as_killed_run({first}); }

// The record beside `part`, changed by `change`.
void change_record(const std::string& part, const std::function<void(nlohmann::json&)>& change) {
    auto record = nlohmann::json::parse(test_support::read_file(part + ".source"));
    change(record);
    test_support::write_file(part + ".source", record.dump() + "\n");
}

// A ".part" goes only when its record proves that a run of ours made that very file and was
// killed, and no one holds it; whatever else is at a name like it stays, and the name is
// stepped past.
TEST(OutputFile, OnlyWhatAKilledRunOfOursProvablyLeftIsRemoved) {
    const std::string first = "a_DR_compatible.mov";
    const std::string part = first + ".part";
    struct Case {
        std::string why;
        std::function<void(TempDir&)> arrange;
        bool removed;
        bool a_source = false;
    };
    const auto killed = [&](TempDir& dir) { leave_as_killed_run(dir.file(first)); };
    const auto killed_then = [&](std::function<void(TempDir&)> more) {
        return [&, more](TempDir& dir) {
            leave_as_killed_run(dir.file(first));
            more(dir);
        };
    };
    std::optional<base::UniqueFd> holder;
    std::optional<OutputFile> live;
    const Case cases[] = {
        {"left by a killed run", killed, true},
        {"left by a run killed before a reboot", killed_then([&](TempDir& dir) {
             change_record(dir.file(part), [](auto& r) { r["boot"] = "earlier"; });
         }),
         true},
        {"a process ID used again since", killed_then([&](TempDir& dir) {
             change_record(dir.file(part), [](auto& r) { r["pid"] = ::getpid(); });
         }),
         true},
        {"a user's file put at a killed run's part", killed_then([&](TempDir& dir) {
             fs::remove(dir.file(part));
             test_support::write_file(dir.file(part), "mine");
         }),
         false},
        {"a user's part without a record",
         [&](TempDir& dir) { test_support::write_file(dir.file(part), "mine"); }, false},
        {"a user's file named like a record, alone",
         [&](TempDir& dir) { test_support::write_file(dir.file(part + ".source"), "mine\n"); }, false},
        {"a killed run's part that a program holds", killed_then([&](TempDir& dir) {
             holder.emplace(::open(dir.file(part).c_str(), O_RDONLY | O_CLOEXEC));
             ASSERT_EQ(::flock(holder->get(), LOCK_EX), 0);
         }),
         false},
        {"a killed run's part given as a source", killed, false, true},
        {"made on another machine", killed_then([&](TempDir& dir) {
             change_record(dir.file(part), [](auto& r) {
                 r["machine"] = "another";
                 r["boot"] = "another";
             });
         }),
         false},
        {"made in another process namespace", killed_then([&](TempDir& dir) {
             change_record(dir.file(part), [](auto& r) { r["pid_namespace"] = "pid:[1]"; });
         }),
         false},
        {"being written by this run",
         [&](TempDir& dir) {
             live.emplace(*OutputFile::reserve_for(dir.file(first), "v2:live", [] { return true; }));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        c.arrange(dir);
        const Folder before = contents(dir.path());
        output_file::Guard guard;
        if (c.a_source) guard.sources = ownership::ids_at(dir.file(part));
        {
            auto file = OutputFile::reserve(dir.file(first), {}, guard);
            EXPECT_EQ(file.path(), dir.file(c.removed ? first : "a_DR_compatible_1.mov"));
            // What was removed is told, for the user to read.
            EXPECT_EQ(file.removed_leftovers(),
                      c.removed ? std::vector<fs::path>{dir.file(part)} : std::vector<fs::path>{});
            if (!c.removed) {
                Folder now = contents(dir.path());
                now.erase("a_DR_compatible_1.mov.part");
                now.erase("a_DR_compatible_1.mov.part.source");
                EXPECT_EQ(now, before) << "something not proven ours was touched";
            }
        }
        if (c.removed) {
            EXPECT_TRUE(test_support::list_dir(dir.path()).empty()) << "its record stayed";
        }
        holder.reset();
        live.reset();
    }
}

// Before it takes a name, a reservation clears the whole folder of what killed runs of ours left,
// whatever the names: each such part with its record, and a record whose part is gone. Every
// file that is not proven ours stays as it was, byte for byte, whatever it looks like.
TEST(OutputFile, AReservationClearsWhatKilledRunsLeftAndNothingElse) {
    TempDir dir;
    const Folder theirs{{"b_DR_compatible.mov.part", "theirs"},
                        {"b_DR_compatible.mov.part.source", "v1:b\n"},
                        {"notes.txt.part", "theirs"},
                        {"notes.txt.part.source", "theirs"},
                        {"c_share.mp4.part", "theirs"},
                        {"f_DR_compatible.mov.part.source", "{\"program\":\"video-converter\"}\n"},
                        {"clip_DR_compatible.mov", "theirs"}};
    for (const auto& [name, content] : theirs) test_support::write_file(dir.file(name), content);
    fs::create_directory(dir.file("g_DR_compatible.mov.part.source"));
    test_support::leave_as_killed_run({dir.file("a_DR_compatible.mov"), dir.file("d_DR_compatible_2.mov"),
                                       dir.file("e.mp4"), dir.file("lone_DR_compatible.mov")});
    fs::remove(dir.file("lone_DR_compatible.mov.part"));

    auto file = OutputFile::reserve(dir.file("clip_DR_compatible.mov"));
    EXPECT_EQ(file.removed_leftovers(),
              (std::vector<fs::path>{dir.file("a_DR_compatible.mov.part"),
                                     dir.file("d_DR_compatible_2.mov.part"), dir.file("e.mp4.part")}));
    Folder left = contents_but_folders(dir.path());
    left.erase("clip_DR_compatible_1.mov.part");
    left.erase("clip_DR_compatible_1.mov.part.source");
    EXPECT_EQ(left, theirs);
    EXPECT_TRUE(fs::is_directory(dir.file("g_DR_compatible.mov.part.source")));
}

// A stop, or a folder where every name is taken, ends a reservation with nothing left behind.
TEST(OutputFile, AReservationEndsOnAStopOrWhenNoNameIsFree) {
    TempDir dir;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(OutputFile::reserve_for(dir.file("clip.mov"), "v2:x", [] { return true; }, {},
                                         {.stop = stop.get_token()}));
    EXPECT_TRUE(test_support::list_dir(dir.path()).empty());

    test_support::write_file(dir.file("clip.mov"), "");
    for (int n = 1; n < 10000; ++n)
        test_support::write_file(dir.file("clip_" + std::to_string(n) + ".mov"), "");
    try {
        OutputFile::reserve(dir.file("clip.mov"));
        ADD_FAILURE() << "a name was found where none is free";
    } catch (const output_file::CannotReserve& e) {
        EXPECT_EQ(std::string(e.what()), "every name like 'clip.mov' in '" + dir.path() + "' is taken");
    }
    EXPECT_EQ(test_support::list_dir(dir.path()).size(), 10000u);
}

// A source's fingerprint, recorded beside the ".part" it is written to, can be read from another
// run for as long as the part is being written; every way to end takes the record along.
TEST(OutputFile, TheSourcesRecordIsBesideThePartForAsLongAsItIsWritten) {
    for (Step step : {Step::commit, Step::keep_partial, Step::discard, Step::destruction}) {
        SCOPED_TRACE(static_cast<int>(step));
        TempDir dir;
        test_support::write_file(dir.file("clip_DR_compatible.mov"), "another source's");
        const std::string first = dir.file("clip_DR_compatible.mov");
        {
            auto file = OutputFile::reserve_for(first, "v1:clip", [] { return true; });
            ASSERT_TRUE(file);
            test_support::write_file(file->partial(), "bytes");
            const auto writing = output_file::being_written(first, OURS);
            ASSERT_EQ(writing.size(), 1u);
            EXPECT_EQ(writing[0].partial, dir.file("clip_DR_compatible_1.mov.part"));
            EXPECT_EQ(writing[0].source, "v1:clip");
            take(step, *file);
        }
        EXPECT_TRUE(output_file::being_written(first, OURS).empty());
        for (const auto& name : test_support::list_dir(dir.path()))
            EXPECT_FALSE(name.ends_with(".source")) << name;
    }
}

// A part whose writer recorded nothing, or whose record cannot be ours, is being written from a
// source nobody can tell.
TEST(OutputFile, APartWithoutAWholeRecordIsOfNoKnownSource) {
    struct Case {
        std::string why;
        std::optional<std::string> record;
        std::optional<std::string> source;
    };
    const Case cases[] = {
        {"a whole record", "v1:clip\n", "v1:clip"},
        {"no record", std::nullopt, std::nullopt},
        {"a record cut short while written", "v1:cl", std::nullopt},
        {"an empty record", "", std::nullopt},
        {"a record far too long", std::string(10000, 'x') + "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const std::string part = dir.file("clip_DR_compatible.mov.part");
        test_support::write_file(part, "");
        if (c.record) test_support::write_file(part + ".source", *c.record);
        base::UniqueFd writer(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(writer.valid());
        ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
        const auto writing = output_file::being_written(dir.file("clip_DR_compatible.mov"), OURS);
        ASSERT_EQ(writing.size(), 1u);
        EXPECT_EQ(writing[0].source, c.source);
    }
}

// Our reservations in one folder take turns with the look before them: while one looks, another
// reserves nothing there, and one that is told no takes no name.
TEST(OutputFile, AReservationWaitsForTheLookOfAnotherInTheSameFolder) {
    TempDir dir;
    const std::string first = dir.file("clip_DR_compatible.mov");
    std::atomic<bool> looking{false}, go_on{false};
    auto looker = std::async(std::launch::async, [&] {
        return OutputFile::reserve_for(first, "v1:a", [&] {
            looking = true;
            test_support::wait_until([&] { return go_on.load(); }, std::chrono::seconds(30));
            return false;
        });
    });
    ASSERT_TRUE(test_support::wait_until([&] { return looking.load(); }, std::chrono::seconds(10)));
    auto other = std::async(std::launch::async, [&] { return OutputFile::reserve(first); });
    EXPECT_FALSE(test_support::wait_until(
        [&] { return other.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::milliseconds(300)))
        << "reserved while another looked";
    go_on = true;
    EXPECT_FALSE(looker.get()) << "a name was taken though the look said no";
    EXPECT_EQ(other.get().path(), first);
}

// Every output of a name's numbering is found, the ones below it gone or not; nothing else is.
TEST(OutputFile, NumberedNamesAreFoundWhateverIsMissingBelowThem) {
    struct Case {
        std::vector<std::string> there;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {{"clip_1.mov"}, {"clip_1.mov"}},
        {{"clip_10.mov", "clip.mov", "clip_2.mov"}, {"clip.mov", "clip_2.mov", "clip_10.mov"}},
        {{"clip_01.mov", "clip_.mov", "clip_1a.mov", "clip_partial.mov", "clip_1.mov.part", "clip_1_1.mov",
          "clip_1.mp4", "xclip_1.mov", "clip_99999999999999999999999.mov"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.there));
        TempDir dir;
        for (const auto& name : c.there) test_support::write_file(dir.file(name), "");
        std::vector<std::string> found;
        for (const auto& name : output_file::numbered_names(dir.file("clip.mov")))
            found.push_back(fs::relative(name, dir.path()).string());
        EXPECT_EQ(found, c.found);
    }
}

// A name is taken by a file, a folder, a dangling link or an unfinished file of that name;
// nothing that was there is touched.
TEST(OutputFile, ReserveStepsPastTakenNamesAndSaysEachNameTried) {
    TempDir dir;
    test_support::write_file(dir.file("clip.mov"), "a");
    test_support::write_file(dir.file("clip_1.mov.part"), "b");
    fs::create_symlink("nowhere", dir.file("clip_2.mov"));
    fs::create_directories(dir.file("clip_3.mov"));
    std::vector<std::string> tried;
    auto file = OutputFile::reserve(dir.file("clip.mov"),
                                    [&](const fs::path& name) { tried.push_back(name.filename().string()); });
    EXPECT_EQ(file.path(), dir.file("clip_4.mov"));
    EXPECT_EQ(tried, (std::vector<std::string>{"clip_1.mov", "clip_2.mov", "clip_3.mov", "clip_4.mov"}));
    EXPECT_EQ(test_support::read_file(dir.file("clip.mov")), "a");
    EXPECT_EQ(test_support::read_file(dir.file("clip_1.mov.part")), "b");
    EXPECT_EQ(fs::read_symlink(dir.file("clip_2.mov")), "nowhere");
}

TEST(OutputFile, ReserveSaysWhyANameCannotBeMade) {
    TempDir dir;
    try {
        OutputFile::reserve(dir.file("missing/clip.mov"));
        ADD_FAILURE() << "a name was reserved in a missing folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(dir.file("missing/clip.mov")), std::string::npos) << e.what();
    }
}

TEST(OutputFile, ThreadsReservingTheSameNameAllGetNamesOfTheirOwn) {
    TempDir dir;
    const int threads = 8, each = 20;
    std::mutex mutex;
    std::vector<OutputFile> reserved;
    {
        std::vector<std::jthread> reservers;
        for (int t = 0; t < threads; ++t)
            reservers.emplace_back([&] {
                for (int i = 0; i < each; ++i) {
                    auto file = OutputFile::reserve(dir.file("clip.mov"));
                    std::lock_guard lock(mutex);
                    reserved.push_back(std::move(file));
                }
            });
    }
    std::set<fs::path> names;
    for (const auto& file : reserved) names.insert(file.path());
    EXPECT_EQ(names.size(), size_t{threads * each});
    EXPECT_EQ(test_support::list_dir(dir.path()).size(), size_t{2 * threads * each})
        << "each part and its record";
    reserved.clear();
    EXPECT_TRUE(test_support::list_dir(dir.path()).empty()) << "a reservation outlived its file";
}

TEST(OutputFile, AMovedFileIsEndedOnceByItsNewOwner) {
    TempDir dir;
    auto first = OutputFile::reserve(dir.file("clip.mov"));
    test_support::write_file(first.partial(), "bytes");
    {
        OutputFile second = std::move(first);
        second.commit();
    }
    EXPECT_EQ(contents(dir.path()), (Folder{{"clip.mov", "bytes"}}));
}

}  // namespace

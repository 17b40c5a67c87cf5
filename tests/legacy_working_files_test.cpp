// GOING AWAY with legacy_working_files: ffmpeg's progress file, read from its end. The same
// cases for the parser of ffmpeg's standard output are in progress_test.cpp.
#include "legacy_working_files.h"

#include <gtest/gtest.h>

#include "support.h"

using test_support::TempDir;

namespace {

// A block as ffmpeg 5.1 writes it every half second.
std::string progress_block(const std::string& out_time_us, const std::string& speed,
                           const std::string& end = "continue") {
    // The same number goes into out_time_us and out_time_ms, since both count microseconds:
    // "2500000" means 2.5 seconds in either. The progress line must stay last and keep its line
    // end, because it is what closes a block.
    return "frame=12\nfps=25.00\nstream_0_0_q=1.0\nbitrate=46000.0kbits/s\ntotal_size=9000000\n"
           "out_time_us=" +
           out_time_us + "\nout_time_ms=" + out_time_us + "\nout_time=00:00:00.000000\n" +
           "dup_frames=0\ndrop_frames=0\nspeed=" + speed + "\nprogress=" + end + "\n";
}

TEST(ReadProgress, TakesTheLastCompleteBlockAndLeavesOutValuesThatSayNothing) {
    TempDir dir;
    using R = utils::ProgressReading;
    // Its 1.0 seconds and 1.5x differ from the values of the blocks put after it, so a result
    // shows which block was read.
    const std::string earlier = progress_block("1000000", "1.5x");
    // Whole blocks are added until there are at least 1,000,000 bytes, so the text ends at a
    // block's end and what a case appends starts a new block.
    const std::string many_blocks = [&] {
        std::string s;
        while (s.size() < 1'000'000) s += earlier;
        return s;
    }();
    const std::string ended = progress_block("2500000", "2x", "end");
    // Cutting three characters takes "nd" and the line end. The block is then not closed, and the
    // reading must fall back to the earlier one: 1.0 seconds, 1.5x, not ended.
    const std::string half_written_end = ended.substr(0, ended.size() - 3);  // "...progress=e"
    struct Case {
        std::string why;
        std::string content;
        R expected;
    };
    // Expected values are seconds, speed and whether the run ended; {} is a reading with none of
    // them. A time of 0 is kept as 0.0, while a speed of 0x counts as no speed.
    const Case cases[] = {
        {"a whole block", progress_block("2500000", "1.81x"), {2.5, 1.81, false}},
        {"the newest of several", earlier + progress_block("2500000", "2x"), {2.5, 2.0, false}},
        {"the last block of ffmpeg's run",
         earlier + progress_block("4000000", "0.996x", "end"),
         {4.0, 0.996, true}},
        {"speed padded as ffmpeg pads it", progress_block("2500000", "   3x"), {2.5, 3.0, false}},
        {"N/A at the start", progress_block("N/A", "N/A"), {}},
        {"a speed of 0x at the start", progress_block("0", "   0x"), {0.0, std::nullopt, false}},
        {"the huge negative time before the first frame", progress_block("-9223372036854775807", "N/A"), {}},
        {"the next block half-written",
         earlier + "frame=40\nfps=25.00\nout_time_us=99000000\nsp",
         {1.0, 1.5, false}},
        {"its last line half-written", earlier + half_written_end, {1.0, 1.5, false}},
        {"out_time_ms alone (microseconds too)",
         "out_time_ms=2500000\nspeed=1x\nprogress=continue\n",
         {2.5, 1.0, false}},
        {"out_time_us wins, N/A included", "out_time_us=N/A\nout_time_ms=2500000\nprogress=continue\n", {}},
        {"line ends of CR LF", "out_time_us=2500000\r\nspeed=1x\r\nprogress=end\r\n", {2.5, 1.0, true}},
        {"no block ended yet", "frame=1\nout_time_us=2500000\nspeed=1x\n", {}},
        {"an empty file", "", {}},
        {"not text", "out_time_us=25\xff\nprogress=continue\n", {}},
        {"a block after a megabyte of them",
         many_blocks + progress_block("2500000", "2x"),
         {2.5, 2.0, false}},
        {"a block larger than the first piece read",
         earlier + std::string(10000, '#') + "\n" + progress_block("2500000", "2x"),
         {2.5, 2.0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // All cases share one path, so each write has to replace the content of the case before.
        test_support::write_file(dir.file("progress"), c.content);
        auto reading = utils::read_progress(dir.file("progress"));
        // The numbers are compared exactly, without a tolerance, and field by field, so a failure
        // names the field that is off.
        EXPECT_EQ(reading.seconds, c.expected.seconds);
        EXPECT_EQ(reading.speed, c.expected.speed);
        EXPECT_EQ(reading.ended, c.expected.ended);
    }
    // No case writes this name. A file that is not there must read like an empty one, as no
    // progress yet.
    EXPECT_EQ(utils::read_progress(dir.file("missing")), R{});
}

}  // namespace

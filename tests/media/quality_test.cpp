// SPDX-License-Identifier: GPL-3.0-or-later
// The typed quality levels against the table the menus and the plan read.
#include "media/quality.h"

#include <gtest/gtest.h>

#include "media/config.h"

namespace {

TEST(Quality, EveryLevelOfTheTableParsesBackToItsName) {
    std::vector<std::string> table_names;
    for (const auto& [name, classes] : config::DNXHD_PROFILES) table_names.push_back(name);
    std::vector<std::string> listed;
    for (media::Quality quality : media::all_qualities()) listed.push_back(media::quality_name(quality));
    // The same levels, in the table's order, which the menus show.
    EXPECT_EQ(listed, table_names);
    for (const auto& name : table_names) {
        SCOPED_TRACE(name);
        auto quality = media::parse_quality(name);
        ASSERT_TRUE(quality);
        EXPECT_EQ(media::quality_name(*quality), name);
    }
}

TEST(Quality, TakesOnlyTheExactNames) {
    for (const char* text : {"Medium", "HIGH", " low", "low ", "", "ultra", "1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(media::parse_quality(text), std::nullopt);
    }
}

TEST(Quality, TheDefaultIsTheConfiguredLevel) {
    EXPECT_EQ(media::quality_name(media::DEFAULT_QUALITY), config::DEFAULT_QUALITY_LEVEL);
}

}  // namespace

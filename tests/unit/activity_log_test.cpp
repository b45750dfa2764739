/*
 * Checks that ActivityLog text ends each entry with a newline and puts an empty line between
 * entries, that an empty entry still adds its lines, and that only the newest hundred entries
 * remain.
 */
#include <gtest/gtest.h>

#include <string>

#include "activity_log.hpp"

TEST(ActivityLogTest, TextFormJoinsEntriesWithAnEmptyLine) {
    hub::ActivityLog log;
    EXPECT_EQ(log.text(), "");
    log.append("a");
    log.append("b");
    EXPECT_EQ(log.text(), "a\n\nb\n");
    log.append("");
    EXPECT_EQ(log.text(), "a\n\nb\n\n\n");
    EXPECT_EQ(log.text(), log.text());  // reading never changes it
}

TEST(ActivityLogTest, KeepsTheNewestHundredOldestFirst) {
    for (int total : {100, 101, 250}) {
        hub::ActivityLog log;
        for (int i = 1; i <= total; ++i) log.append(std::to_string(i));
        std::string expected;
        // With 250 entries the expected text runs from 151 to 250.
        for (int i = total - 99; i <= total; ++i) {
            if (!expected.empty()) expected += "\n";
            expected += std::to_string(i) + "\n";
        }
        EXPECT_EQ(log.text(), expected) << total;
    }
}

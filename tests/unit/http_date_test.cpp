/*
 * Checks that format_imf_fixdate renders Unix seconds as a 29-character GMT IMF-fixdate, from the
 * epoch through 2099 and across a leap day.
 */
#include <gtest/gtest.h>

#include "http_date.hpp"

TEST(HttpDate, ImfFixdate) {
    EXPECT_EQ(hub::format_imf_fixdate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(hub::format_imf_fixdate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(hub::format_imf_fixdate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(hub::format_imf_fixdate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
    EXPECT_EQ(hub::http_date_now().size(), 29u);
}

/*
 * Checks that parseLineSettings takes the four comma-separated fields (baud, parity letter, data
 * bits, stop bits) and refuses short, non-numeric, negative or unknown values. The table checks
 * only the result and the baud, so one more parse checks the other three fields.
 */
#include "ports/SerialLine.h"

#include <gtest/gtest.h>

namespace {

TEST(LineSettings, TheFourSettingsOfThePortBoxAndBadTexts) {
    struct Case {
        std::u16string text;
        bool ok;
        int baud;
    } cases[] = {
        {u"9600,n,8,1", true, 9600},   {u"57600,n,8,1", true, 57600}, {u"115200,n,8,1", true, 115200},
        {u"38400,n,8,1", true, 38400}, {u"9600,e,7,2", true, 9600},   {u"", false, 0},
        {u"9600,n,8", false, 0},       {u"fast,n,8,1", false, 0},     {u"9600,x,8,1", false, 0},
        {u"9600,n,9,1", false, 0},     {u"9600,n,8,3", false, 0},     {u"-9600,n,8,1", false, 0}};
    for (const auto &c : cases) {
        ports::LineSettings s;
        // The case text is narrowed to char one unit at a time for the failure message, which
        // reads correctly because every case text is ASCII.
        EXPECT_EQ(ports::parseLineSettings(c.text, s), c.ok) << std::string(c.text.begin(), c.text.end());
        if (c.ok) {
            EXPECT_EQ(s.baud, c.baud);
        }
    }
    ports::LineSettings s;
    ASSERT_TRUE(ports::parseLineSettings(u"9600,e,7,2", s));
    EXPECT_EQ(s.parity, 'e');
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.stopBits, 2);
}

} // namespace

// Numbers as the status line, captions and logs show them: whole numbers as their digits, others with up to
// 15 significant digits.
#include "legacy/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(PlainNumber, WholeNumbersAsDigitsOthersWithFifteenDigits) {
    const struct {
        double v;
        const char16_t *shown;
    } cases[] = {
        {0, u"0"},
        {-0.0, u"-0"},
        {7, u"7"},
        {-42, u"-42"},
        {115200, u"115200"},
        {999999999999999, u"999999999999999"},
        {-999999999999999, u"-999999999999999"},
        {1e15, u"1e+15"},
        {2.5, u"2.5"},
        {-0.125, u"-0.125"},
        {1.0 / 3, u"0.333333333333333"},
        {std::numeric_limits<double>::infinity(), u"inf"},
        {std::nan(""), u"nan"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(legacy::plainNumber(c.v), c.shown) << c.v;
}

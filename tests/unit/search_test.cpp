// Searching text with skips gives what the plain searches give: the first place at or after a start, and the
// last place regardless of case, with characters that share a low byte with the pattern's (the skip table
// tells characters apart by it) and at the text's very ends.
#include "legacy/text.h"

#include <gtest/gtest.h>

#include <random>

using legacy::Text;
using legacy::TextView;

TEST(TextSearch, FindsWhatThePlainSearchFinds) {
    const struct {
        TextView text, sub;
        std::size_t from;
    } cases[] = {
        {u"BIOS Menu [Boot]: ", u"Boot]: ", 0},              // at the very end
        {u"Boot]: and Boot]: ", u"Boot]: ", 1},              // the second one
        {u"Boot]: ", u"Boot]: ", 0},                         // the whole text
        {u"Boot]:", u"Boot]: ", 0},                          // longer than the text
        {u"aaaaab", u"aaab", 0},                             // overlapping tries
        {u"xyz", u"abcd", 9},                                // a start past the end
        {u"sssss\u0173ss", u"\u0173sss", 0},                 // U+0173 and 's' share their low byte
        {u"\u0173\u0173\u0173s\u0173", u"s\u0173\u0173", 0}, // a short pattern
        {u"abc", u"", 2},                                    // an empty pattern
        {u"abc", u"", 4},
    };
    // Short texts are searched plainly, long ones with skips: each case is also tried behind a long run of
    // other characters.
    const Text before(1000, u'x');
    for (const auto &c : cases) {
        EXPECT_EQ(legacy::find(c.text, c.sub, c.from), c.text.find(c.sub, c.from))
            << legacy::toUtf8(c.text) << " / " << legacy::toUtf8(c.sub) << " from " << c.from;
        const Text longer = before + Text(c.text);
        for (const std::size_t from : {std::size_t(0), c.from + before.size()})
            EXPECT_EQ(legacy::find(longer, c.sub, from), longer.find(c.sub, from))
                << legacy::toUtf8(c.text) << " / " << legacy::toUtf8(c.sub) << " from " << from;
    }
}

TEST(TextSearch, AgreesWithThePlainSearchesOnRandomText) {
    // Few letters, so patterns are found often and partly matched more often: U+0173, U+0141 and U+0162 share
    // their low byte with 's', 'A' and 'b', and U+53E9 with U+00E9.
    const char16_t letters[] = {u'a',      u'b',      u'A',      u'B',      u's',     u'S',
                                u'\u0173', u'\u0141', u'\u0162', u'\u00e9', u'\u53e9'};
    std::mt19937 random(20261214);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random); };
    auto word = [&](std::size_t n) {
        Text t;
        for (std::size_t i = 0; i < n; ++i)
            t.push_back(letters[pick(std::size(letters) - 1)]);
        return t;
    };
    for (int round = 0; round < 5000; ++round) {
        // Mostly texts long enough to be searched with skips.
        const Text text = word(pick(1500));
        // Half the patterns are taken from the text, so they are there at least once.
        Text sub = word(pick(12));
        if (round % 2 == 0 && !text.empty()) {
            const std::size_t at = pick(text.size() - 1);
            sub = text.substr(at, pick(12));
        }
        const std::size_t from = round % 3 == 0 ? pick(text.size() + 2) : pick(text.size() / 8);
        ASSERT_EQ(legacy::find(text, sub, from), text.find(sub, from))
            << legacy::toUtf8(text) << " / " << legacy::toUtf8(sub) << " from " << from;
        const Text lowerSub = legacy::lcase(sub);
        ASSERT_EQ(legacy::rfindIgnoringCase(text, lowerSub), legacy::lcase(text).rfind(lowerSub))
            << legacy::toUtf8(text) << " / " << legacy::toUtf8(lowerSub);
    }
}

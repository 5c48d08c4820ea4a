// The line's decoder: UTF-8 where valid, else the Windows Chinese code page, a character cut across reads
// kept whole; and the session log that gives back the received bytes exactly.
#include "app/sessionlog.h"
#include "fakes/fakes.h"
#include "ports/LineDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using ports::LineDecoder;

struct Decoded {
    std::u16string text;
    std::u16string received; // in the session log's form
};

// Feeds the bytes cut at the given places, then closes the line.
Decoded decodeCut(const std::string &bytes, const std::vector<std::size_t> &cuts) {
    LineDecoder d;
    std::u16string text;
    std::vector<LineDecoder::Odd> odd;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        d.decode(std::string_view(bytes).substr(from, cut - from), text, odd);
        from = cut;
    }
    d.decode(std::string_view(bytes).substr(from), text, odd);
    d.flush(text, odd);
    return {text, ports::asReceived(text, odd)};
}

// The bytes the session log's form stands for: a lone U+DC80..U+DCFF is its byte, anything else UTF-8.
std::string bytesOf(const std::u16string &received) {
    std::string out;
    for (std::size_t i = 0; i < received.size(); ++i) {
        const char16_t c = received[i];
        if (c >= 0xDC80 && c <= 0xDCFF)
            out += static_cast<char>(c & 0xFF);
        else if (c >= 0xD800 && c < 0xDC00 && i + 1 < received.size())
            out += fakes::u8(received.substr(i++, 2));
        else
            out += fakes::u8(std::u16string(1, c));
    }
    return out;
}

struct DecodeCase {
    const char *name;
    std::string bytes;
    std::u16string text;
};

class LineDecoding : public ::testing::TestWithParam<DecodeCase> {};

// What the terminal shows, and that the log's form gives back the bytes.
TEST_P(LineDecoding, ShowsTheTextAndKeepsTheBytes) {
    const auto &c = GetParam();
    const auto whole = decodeCut(c.bytes, {});
    EXPECT_EQ(fakes::u8(whole.text), fakes::u8(c.text));
    EXPECT_EQ(whole.text, c.text);
    EXPECT_EQ(bytesOf(whole.received), c.bytes);
}

// However the bytes are cut into reads (at every byte, in two; and one byte a read), the text and the log's
// form are those of the bytes read at once.
TEST_P(LineDecoding, ACharacterCutAcrossReadsStaysWhole) {
    const auto &c = GetParam();
    const auto whole = decodeCut(c.bytes, {});
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        const auto two = decodeCut(c.bytes, {cut});
        EXPECT_EQ(two.text, whole.text) << "cut at " << cut;
        EXPECT_EQ(two.received, whole.received) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.bytes.size(); ++i)
        everyByte.push_back(i);
    const auto bytewise = decodeCut(c.bytes, everyByte);
    EXPECT_EQ(bytewise.text, whole.text);
    EXPECT_EQ(bytewise.received, whole.received);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineDecoding,
    ::testing::Values(
        DecodeCase{"Ascii", "Switch#show ver\r\n", u"Switch#show ver\r\n"},
        DecodeCase{"Utf8", "\xE5\xBA\x8F\xE5\x88\x97\xE5\x8F\xB7\r\n", u"序列号\r\n"},
        DecodeCase{"Utf8FourBytes", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
        DecodeCase{"Gbk", "\xD0\xF2\xC1\xD0\xBA\xC5: SW1\r\n", u"序列号: SW1\r\n"},
        DecodeCase{"Gb18030FourBytes", "k\x81\x30\x8A\x31se", u"käse"},
        DecodeCase{"Gb18030BeyondTheBasicPlane", "<\x90\x30\x81\x30>", u"<\U00010000>"},
        DecodeCase{"MixedUtf8AndGbk", "\xE4\xB8\xAD/\xD6\xD0/\xE6\x96\x87", u"中/中/文"},
        DecodeCase{"InvalidBytes",
                   "a\xFF"
                   "b\x80"
                   "c",
                   u"a\uFFFDb\uFFFDc"},
        // A code-page lead byte whose second byte is none: the lead alone is lost, the next byte stays.
        DecodeCase{"LeadWithoutItsSecondByte", "\x81 x", u"\uFFFD x"},
        // Cut off by the close: each byte held is U+FFFD, and the log keeps it.
        DecodeCase{"Utf8CutOffAtTheClose", "ok\xE4", u"ok\uFFFD"},
        DecodeCase{"Gb18030CutOffAtTheClose", "ok\x81\x30", u"ok\uFFFD0"},
        DecodeCase{"Backslash", "a\\x41\\", u"a\\x41\\"},
        DecodeCase{"ControlCharacters", "\x1B[0m\t\x7F", u"\x1B[0m\t\x7F"}, DecodeCase{"Empty", "", u""}),
    [](const auto &c) { return std::string(c.param.name); });

// A received byte stream of every kind, through the decoder in reads of any size and the session log's
// records: joining one direction's records gives back the bytes exactly, and reading them as text gives what
// the terminal showed.
TEST(SessionLogBytes, RecordsJoinedGiveBackTheBytesReceived) {
    const std::vector<std::string> pieces = {"Switch#",
                                             "\r\n",
                                             "\xD0\xF2\xC1\xD0\xBA\xC5",
                                             "\xE4\xB8\xAD",
                                             "\\",
                                             "\\x41",
                                             "\xFF",
                                             "\x81\x30\x8A\x31",
                                             "\x1B[K",
                                             "\t",
                                             "\x80\x80",
                                             "\r",
                                             "<",
                                             " 1000 full"};
    std::mt19937 rng(11);
    for (int run = 0; run < 20; ++run) {
        std::string bytes;
        for (int i = 0; i < 400; ++i)
            bytes += pieces[rng() % pieces.size()];
        LineDecoder d;
        app::SessionLogBook book;
        std::u16string shown;
        std::int64_t t = 1'797'120'000'000;
        for (std::size_t from = 0; from < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 9, bytes.size() - from);
            std::u16string text;
            std::vector<LineDecoder::Odd> odd;
            d.decode(std::string_view(bytes).substr(from, n), text, odd);
            if (from + n == bytes.size())
                d.flush(text, odd);
            shown += text;
            book.add(1, ports::Direction::Received, t += 7, ports::asReceived(text, odd));
            book.tick(t);
            from += n;
        }
        book.finish();
        std::string log;
        for (const auto &p : book.take())
            log += p.bytes;
        std::string joined;
        std::u16string read;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            ASSERT_GT(line.size(), 15u);
            ASSERT_EQ(line[13], '<');
            joined += app::logBytes(std::string_view(line).substr(15));
            read += app::unescapeLog(std::string_view(line).substr(15));
        }
        ASSERT_EQ(joined, bytes) << "run " << run;
        EXPECT_EQ(read, shown) << "run " << run;
    }
}

// The log's form of text written as before: characters as UTF-8, control characters and "\" escaped; a byte
// that was not UTF-8 as \xHH.
TEST(SessionLogBytes, BytesThatWereNotUtf8AreWrittenAsHexAndReadBackAsTheTerminalShowedThem) {
    EXPECT_EQ(app::escapeForLog(u"a\\b\r\n\x1B中"), "a\\\\b\\r\\n\\x1B\xE4\xB8\xAD");
    const std::u16string received{0xDCD6, 0xDCD0, u'x', 0xDCFF}; // GBK 中, x, a byte that starts nothing
    EXPECT_EQ(app::escapeForLog(received), "\\xD6\\xD0x\\xFF");
    EXPECT_EQ(app::logBytes("\\xD6\\xD0x\\xFF\\\\x41"), "\xD6\xD0x\xFF\\x41");
    EXPECT_EQ(app::unescapeLog("\\xD6\\xD0x\\xFF\\\\x41\\x1B"), u"中x\uFFFD\\x41\x1B");
}

} // namespace

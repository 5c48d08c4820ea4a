// The line page in a real headless browser (Debian's Chromium, driven through its DevTools protocol on a
// pipe): it loads, shows a bench's status, and after the bench reports another one it shows that without a
// reload of the page; markup in the status shows as text.
#include "legacy/text.h"
#include "web/web_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace webtest;

// A JSON string's text from where its opening quote was (\uXXXX, surrogate pairs and the short escapes).
std::string jsonString(const std::string &s, std::size_t quote) {
    std::string out;
    for (std::size_t i = quote + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"')
            break;
        // A backslash that is the last character is kept as it stands; every other unescaped
        // character is copied byte for byte, so UTF-8 text passes unchanged.
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        c = s[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'u' && i + 4 < s.size()) {
            unsigned cp = static_cast<unsigned>(std::stoul(s.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
                const unsigned low = static_cast<unsigned>(std::stoul(s.substr(i + 3, 4), nullptr, 16));
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            // legacy::toUtf8 takes UTF-16, so a code point above 0xFFFF is split back into its
            // surrogate pair (0x1F600 gives D83D DE00) and a smaller one becomes a single unit.
            out += legacy::toUtf8(
                cp > 0xFFFF ? std::u16string{static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                             static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))}
                            : std::u16string(1, static_cast<char16_t>(cp)));
        } else
            out += c;
    }
    return out;
}

// Puts a backslash before each quote and backslash and wraps the result in quotes, so a"b becomes
// "a\"b". Other bytes, UTF-8 included, are left as they are.
std::string jsonQuote(const std::string &s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Chromium with its DevTools protocol on fds 3 (commands) and 4 (answers), messages ended by NUL.
class Browser {
public:
    // Both pipes are close-on-exec. dup2 gives its new descriptor without that flag, so only fds 3
    // and 4 reach the browser after exec.
    explicit Browser(const std::string &url) : m_profile() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        // The profile argument is built before the fork so that the child only has to rearrange
        // descriptors and exec. A temporary folder gives each run an empty profile.
        const std::string profile = "--user-data-dir=" + m_profile.path().string();
        m_pid = ::fork();
        // In the child, setpgid makes the browser the leader of its own process group, so the
        // destructor's kill(-m_pid) also reaches the helper processes it starts.
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::dup2(in[0], 3);
            ::dup2(out[1], 4);
            // The browser's own output goes to /dev/null and stays out of the test's output.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--remote-debugging-pipe", profile.c_str(), url.c_str(),
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only the write end of the command pipe and the read end of the answer
        // pipe.
        m_to = in[1];
        m_from = out[0];
    }
    // The destructor first asks the browser to close, then checks for its exit every 50 ms, at
    // most 100 times (about 5 s). After that it kills whatever is left of the group.
    ~Browser() {
        if (m_pid > 0) {
            // The close command is sent with toPage false so it goes to the browser itself rather
            // than to the page session. send waits up to 20 s for its answer.
            send("Browser.close", "{}", false);
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                ::poll(nullptr, 0, 50);
            ::kill(-m_pid, SIGKILL); // whatever of its own process group is left
            ::waitpid(m_pid, &status, WNOHANG);
        }
        ::close(m_to);
        ::close(m_from);
    }
    // Sends a command (to the attached page when `toPage`) and returns its answer; empty when none came.
    std::string send(const std::string &method, const std::string &params, bool toPage = true) {
        // Each command gets a new id so its answer can be told apart from events and from other
        // answers.
        const int id = ++m_id;
        // `params` is pasted in as it is, so it must already be JSON text, such as "{}".
        std::string msg =
            "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
        // The session id is only added after attach() has set it. Before that, every command goes
        // to the browser.
        if (toPage && !m_session.empty())
            msg += ",\"sessionId\":\"" + m_session + "\"";
        msg += "}";
        // The NUL byte is what ends a message on this pipe, in both directions.
        msg += '\0';
        // A short or failed write is reported as an empty answer.
        if (::write(m_to, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size()))
            return {};
        // The comma in the mark keeps id 5 from matching an answer that begins "id":50.
        const std::string mark = "\"id\":" + std::to_string(id) + ",";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Each turn first splits off every complete message already buffered, then waits up to 200
        // ms for more bytes, until 20 s have passed.
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t end;
            // Complete messages that do not match (events, answers to other ids) are dropped. An
            // incomplete tail stays in m_buffer for the next read.
            while ((end = m_buffer.find('\0')) != std::string::npos) {
                std::string one = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (one.find(mark) != std::string::npos)
                    return one;
            }
            pollfd p{m_from, POLLIN, 0};
            // A timeout or an interrupted poll just goes round again until the deadline.
            if (::poll(&p, 1, 200) != 1)
                continue;
            char buf[65536];
            const ssize_t n = ::read(m_from, buf, sizeof buf);
            // End of file or a read error means the browser is gone, so an empty answer comes back
            // at once.
            if (n <= 0)
                return {};
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
        return {};
    }
    // Attaches to the page the browser opened.
    bool attach() {
        // The page target may not be listed yet right after launch, so this asks again every 100
        // ms, at most 100 times.
        for (int i = 0; i < 100; ++i) {
            const std::string targets = send("Target.getTargets", "{}", false);
            const std::size_t page = targets.find("\"type\":\"page\"");
            if (page != std::string::npos) {
                // The targetId is looked for before the page's "type" first, since it normally
                // opens that target's object. The next targetId after it is used only when none
                // comes before.
                const std::size_t at = targets.rfind("\"targetId\":", page);
                const std::size_t after = targets.find("\"targetId\":", page);
                const std::size_t use = at != std::string::npos ? at : after;
                // use + 11 is just past "targetId": (11 characters); the next quote opens its
                // value.
                const std::string id = jsonString(targets, targets.find('"', use + 11));
                const std::string r = send("Target.attachToTarget",
                                           "{\"targetId\":" + jsonQuote(id) + ",\"flatten\":true}", false);
                const std::size_t s = r.find("\"sessionId\":");
                // An answer without a session id ends the attempt at once, without retrying.
                if (s == std::string::npos)
                    return false;
                // s + 12 is just past "sessionId": (12 characters).
                m_session = jsonString(r, r.find('"', s + 12));
                return true;
            }
            ::poll(nullptr, 0, 100);
        }
        return false;
    }
    // The string a JavaScript expression gives on the page.
    std::string eval(const std::string &expression) {
        const std::string r = send("Runtime.evaluate", "{\"expression\":" + jsonQuote(expression) + "}");
        // Only string results are read. A number, undefined or an exception gives an empty string.
        // v + 8 is the quote that opens the value after "value": (8 characters).
        const std::size_t v = r.find("\"value\":\"");
        return v == std::string::npos ? std::string() : jsonString(r, v + 8);
    }
    // Waits (at most `within`) until the expression gives a text holding `part`; the last text.
    std::string waitFor(const std::string &expression, const std::string &part,
                        std::chrono::seconds within = 30s) {
        // The expression is evaluated again every 100 ms until its text holds `part` or the time
        // runs out.
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::string last;
        while (std::chrono::steady_clock::now() < deadline) {
            last = eval(expression);
            if (has(last, part))
                return last;
            ::poll(nullptr, 0, 100);
        }
        // On a timeout the last text is returned, so the caller's EXPECT shows what the page had.
        return last;
    }

private:
    // m_profile is declared first, so it exists before the constructor body reads its path. It is
    // destroyed only after the destructor body has stopped the browser.
    fakes::TempFolder m_profile;
    // m_pid stays -1 (or is -1 from a failed fork), and then the destructor neither closes the
    // browser nor kills anything.
    pid_t m_pid = -1;
    int m_to = -1, m_from = -1, m_id = 0;
    // m_buffer holds bytes read but not yet split into messages; m_session is empty until attach()
    // succeeds.
    std::string m_buffer, m_session;
};

// A status for procedure "upgrade" with a fixed port state, switch SN-B1 and localTime(-30) as the
// switch's start; only the text varies.
pool::PgMacPool::Status upgrading(std::u16string text) {
    pool::PgMacPool::Status s;
    s.procedure = u"upgrade";
    s.text = std::move(text);
    s.portState = u"串口 1 已打开 9600,n,8,1  hold 1";
    s.switchSerial = u"SN-B1";
    s.switchStarted = legacy::fromUtf8(localTime(-30));
    return s;
}

TEST(Browser, TheLinePageRefreshesItselfWithoutAReload) {
    Line line(20, 0ms);
    pooltest::Bench bench(line.db, "bench-web");
    bench.pool->reportStatus(upgrading(u"第一次的状态"));
    // The page is loaded only once the database holds the first text, so its first rendering
    // already shows it.
    ASSERT_TRUE(bench.waitUntil([&] {
        return pooltest::queryValue(line.db, "SELECT status_text FROM skarvel.bench_status") ==
               "第一次的状态";
    }));
    Browser browser("http://127.0.0.1:" + std::to_string(line.port) + "/");
    ASSERT_TRUE(browser.attach());
    // The expression gives "class|status text|number of <b> elements", or 'no tile'. A count of 0
    // shows the markup arrived as text.
    const std::string status =
        "(function(){const t=document.querySelector('[data-bench=\"bench-web\"]');"
        "return t ? t.className + '|' + t.querySelector('.status').textContent + '|' + "
        "t.querySelectorAll('b').length : 'no tile';})()";
    EXPECT_EQ(browser.waitFor(status, "第一次的状态"), "tile working|第一次的状态|0");
    // A mark on the page as loaded: a reload would lose it.
    EXPECT_EQ(browser.eval("(window.__loaded = 'kept')"), "kept");
    // This time is read now so that, at the end, a changed value shows the tile list was fetched
    // again.
    const std::string updatedAt = browser.eval("document.querySelector('.updated time').textContent");

    // The bench reports a new status (with markup in it) and then loses its connection.
    bench.pool->reportStatus(upgrading(u"第二次 <b>粗体</b>"));
    // Waiting for the database keeps the browser check below from racing the bench's report.
    ASSERT_TRUE(bench.waitUntil([&] {
        return pooltest::queryValue(line.db, "SELECT status_text FROM skarvel.bench_status") ==
               "第二次 <b>粗体</b>";
    }));
    // The markup appears literally in textContent, and no <b> element was made from it.
    EXPECT_EQ(browser.waitFor(status, "第二次"), "tile working|第二次 <b>粗体</b>|0");
    // Destroying the pool ends the bench's connection, which the page is expected to show as
    // offline.
    bench.pool.reset();
    EXPECT_EQ(browser.waitFor(status, "offline"), "tile offline|第二次 <b>粗体</b>|0");
    // The mark set after the first load is still there, so the page was updated in place and not
    // reloaded.
    EXPECT_EQ(browser.eval("window.__loaded"), "kept");
    EXPECT_NE(browser.eval("document.querySelector('.updated time').textContent"), updatedAt);
    EXPECT_EQ(browser.eval("document.getElementById('link').textContent"), "");
}

} // namespace

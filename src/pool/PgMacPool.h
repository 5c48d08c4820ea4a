// The MAC pool of a production line on a PostgreSQL server, shared by its benches. All talk with the server
// runs on a thread of the pool's own; the calls of the MAC procedure answer at once from what that thread
// last learnt, so a slow or lost server never holds up the receive event or the pacing.
//
// The server is the truth. An answer that lets a command go out (Ready) comes from one transaction on the
// server that made the row this bench's and bound it to the switch at hand; it is handed out once, and never
// when the connection broke after it was fetched. The bench acts only through the pool's functions, for the
// bench name its connection holds.
#pragma once

#include "pool/PgConn.h"
#include "pool/PoolConf.h"
#include "ports/MacPool.h"
#include "ports/UnitRecords.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace pool {

// A switch serial number as the pool stores it: at most kSerialMax characters, a longer one cut to its first
// characters and "…" (which says it was cut).
std::u16string storedSerial(std::u16string_view serial);

class PgMacPool : public ports::MacPool, public ports::UnitRecords {
public:
    struct Options {
        std::chrono::milliseconds retryFirst{500}; // first wait before trying again; doubles each time
        std::chrono::milliseconds retryMax{10000};
        std::chrono::milliseconds heartbeat{3000}; // an idle connection is tried this often
        std::chrono::milliseconds timeout{10000};  // longest wait for one answer of the server
        // The line's view: the status goes to the server at most this often, and a unit record carries the
        // switch's part of the session log, read from this program folder's logs/ (none: no folder) once
        // the session log has had `logSettle` after the record was handed over to write the part's end.
        std::chrono::milliseconds statusEvery{1000};
        std::filesystem::path folder;
        std::chrono::milliseconds logSettle{1500};
    };
    // What the bench's status line says, for the line's view (the latest is delivered; older ones are
    // dropped).
    struct Status {
        std::u16string procedure; // "mac", "upgrade", empty: manual control
        std::u16string stage;
        std::int64_t row = -1;
        int watchdog = -1; // seconds left; -1: none running
        std::u16string portState;
        std::u16string text;
        std::u16string switchSerial;  // the switch at hand (empty: it printed none, or there is none)
        std::u16string switchStarted; // when it came, local time "2026-12-13 09:03:01"; empty: no switch
        bool operator==(const Status &) const = default;
    };

    // `notify` is called on the pool's thread whenever an answer or the pool's state changed.
    PgMacPool(PoolConf conf, std::function<void()> notify, Options options);
    PgMacPool(PoolConf conf, std::function<void()> notify)
        : PgMacPool(std::move(conf), std::move(notify), Options{}) {}
    ~PgMacPool() override;
    PgMacPool(const PgMacPool &) = delete;
    PgMacPool &operator=(const PgMacPool &) = delete;

    Opened open() override;
    ports::Claim claim(std::u16string_view switchSerial) override;
    ports::Claim bind(const ports::PoolRow &row, const ports::SwitchMark &to) override;
    bool confirm(const ports::PoolRow &row, const ports::SwitchMark &on) override;
    void inDoubt(const ports::PoolRow &row, const ports::SwitchMark &sentTo,
                 std::u16string_view foundAt) override;
    std::u16string trouble() const override;
    // A unit record, delivered after the confirmations and claims waiting (a record delivered twice is kept
    // once). One the server cannot take now (no right, a locked table, no server) waits here.
    void add(const ports::UnitRecord &record) override;
    void reportStatus(const Status &status);

    // Confirmations and rows in doubt kept here and not yet delivered to the server.
    std::size_t undelivered() const;
    std::size_t undeliveredRecords() const;
    // Connected under the bench's name.
    bool connected() const;

private:
    struct Request {
        bool bind = false; // else a claim
        ports::PoolRow row;
        std::u16string serial;
    };
    struct Answer {
        Request request;
        ports::Claim claim;
    };
    struct Outgoing {
        bool doubt = false; // else a confirmation
        ports::PoolRow row;
        std::u16string serial; // the switch it was confirmed on, or sent to
        std::u16string found;  // in doubt: the switch at the prompt now
    };

    ports::Claim answerTo(const Request &wanted);
    ports::Claim notNowLocked() const;
    static bool same(const Request &a, const Request &b);
    void run();
    void connect();
    void takeName();
    bool work();
    bool workAside();
    void idle();
    void mainPathFailed(const PgError &e);
    void mainPathWorked();
    std::optional<ports::Claim> ask(const Request &r);
    void deliver(const Outgoing &o);
    void deliver(const ports::UnitRecord &r);
    void deliver(const Status &s);
    // The switch's part of the session log for its unit record (NULL: none).
    PgParam sessionText(const ports::UnitRecord &r) const;
    // When the unit records or the status waiting here are due (the mutex held).
    std::chrono::steady_clock::time_point asideDueLocked() const;
    void setHold(std::u16string text);
    void setLinkTrouble(std::u16string text);
    void pause(std::chrono::milliseconds d);
    std::chrono::milliseconds backoff(std::chrono::milliseconds &step) const;
    std::u16string server() const;
    std::u16string lostText(const PgError &e) const;
    std::u16string refusedText(const PgError &e) const;

    const PoolConf m_conf;
    const std::function<void()> m_notify;
    const Options m_options;
    int m_stopFd = -1; // readable: the pool is closing
    int m_workFd = -1; // readable: something was asked

    // The pool's thread only.
    PgConn m_db;
    bool m_named = false; // the connection holds the bench's name
    int m_lastPid = 0;    // this bench's last connection on the server, and when it started
    std::string m_lastStart;
    std::chrono::steady_clock::time_point m_mainRetryAt{}, m_asideRetryAt{}, m_lastTalk{};
    std::chrono::steady_clock::time_point m_statusAt{}; // the status is not delivered again before this
    std::chrono::milliseconds m_mainStep{}, m_asideStep{}, m_connectStep{};

    mutable std::mutex m_mutex;
    bool m_connected = false;
    std::u16string m_linkTrouble;  // the server cannot be reached
    std::u16string m_hold;         // connected, but the server refuses or cannot serve the bench now
    std::u16string m_asideTrouble; // connected, but unit records or the status cannot be delivered now
    std::u16string m_conflict; // the server and this bench disagree about a row: stays until the program ends
    std::optional<Request> m_request;
    std::optional<Answer> m_answer;
    std::deque<Outgoing> m_outbox;
    std::deque<ports::UnitRecord> m_records;
    std::deque<std::chrono::steady_clock::time_point> m_recordsDue; // when each may go (its log part written)
    std::optional<Status> m_status;

    std::thread m_thread;
};

} // namespace pool

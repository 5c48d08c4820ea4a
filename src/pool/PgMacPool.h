// The MAC pool of a production line on a PostgreSQL server, shared by its benches. All talk with the server
// runs on a thread of the pool's own; the calls of the MAC procedure answer at once from what that thread
// last learnt, so a slow or lost server never holds up the receive event or the pacing.
#pragma once

#include "pool/PgConn.h"
#include "pool/PoolConf.h"
#include "ports/MacPool.h"
#include "ports/UnitRecords.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace pool {

class PgMacPool : public ports::MacPool, public ports::UnitRecords {
public:
    struct Options {
        std::chrono::milliseconds retryFirst{500}; // first wait before connecting again; doubles each time
        std::chrono::milliseconds retryMax{10000};
        std::chrono::milliseconds heartbeat{3000}; // an idle connection is tried this often
        std::chrono::milliseconds timeout{10000};  // longest wait for one answer of the server
    };

    // `log`: this bench's log of written addresses (/macnamac.txt). A row that this bench held before it
    // stopped and that is the log's last line was confirmed by its switch: it is delivered as written,
    // not written again. `notify` is called on the pool's thread whenever an answer or the pool's state
    // changed.
    PgMacPool(PoolConf conf, std::filesystem::path log, std::function<void()> notify, Options options);
    PgMacPool(PoolConf conf, std::filesystem::path log, std::function<void()> notify)
        : PgMacPool(std::move(conf), std::move(log), std::move(notify), Options{}) {}
    ~PgMacPool() override;
    PgMacPool(const PgMacPool &) = delete;
    PgMacPool &operator=(const PgMacPool &) = delete;

    Opened open() override { return {true, {}}; }
    ports::Claim claim(std::u16string_view switchSerial) override;
    ports::Claim bind(const ports::PoolRow &row, const ports::SwitchMark &to) override;
    bool confirm(const ports::PoolRow &row, const ports::SwitchMark &on) override;
    void inDoubt(const ports::PoolRow &, const ports::SwitchMark &, std::u16string_view) override {}
    std::u16string trouble() const override;
    // A unit record, delivered after the confirmations and claims waiting (a record delivered twice is kept
    // once).
    void add(const ports::UnitRecord &record) override;

    // Confirmations kept here and not yet delivered to the server.
    std::size_t undelivered() const;
    std::size_t undeliveredRecords() const;
    bool connected() const;

private:
    enum class Link { Connecting, Up, Down };
    struct Confirmation {
        ports::PoolRow row;
        std::u16string switchSerial;
    };

    void run();
    void connect();
    bool work();
    void idle();
    void deliver(const Confirmation &c);
    void claimRow();
    void deliver(const ports::UnitRecord &r);
    bool loggedLast(const ports::PoolRow &row) const;
    void setLink(Link link, std::u16string trouble);
    void wake(int fd);
    void pause(std::chrono::milliseconds d);
    std::u16string lostText(const PgError &e) const;

    const PoolConf m_conf;
    const std::filesystem::path m_log;
    const std::function<void()> m_notify;
    const Options m_options;
    int m_stopFd = -1; // readable: the pool is closing
    int m_workFd = -1; // readable: something was asked
    PgConn m_db;       // the pool's thread only

    mutable std::mutex m_mutex;
    Link m_link = Link::Connecting;
    std::u16string m_linkTrouble;
    std::u16string m_conflict; // a confirmation the server could not take: stays until the program ends
    std::optional<ports::PoolRow> m_held;
    std::deque<Confirmation> m_pending;
    std::deque<ports::UnitRecord> m_records;
    bool m_wantClaim = false;
    bool m_exhausted = false;

    std::thread m_thread;
};

} // namespace pool

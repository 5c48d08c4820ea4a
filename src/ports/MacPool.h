#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ports {

// One row of a MAC pool: the address a switch gets and the serial number the list gives it.
struct PoolRow {
    std::int64_t index = -1; // the pool's own row number (the folder's list: the row counted from 0)
    std::u16string serial;   // column 1 of the list
    std::u16string mac;      // column 2 of the list, sent as it stands
    bool operator==(const PoolRow &) const = default;
};

// A switch an address went to: the serial number it printed while it booted (empty: it printed none, its
// identity is unknown), and when (local time, "2026-12-13 09:03:01").
struct SwitchMark {
    std::u16string serial;
    std::u16string time;
    bool operator==(const SwitchMark &) const = default;
};

enum class ClaimState {
    Ready,       // `row` is this bench's and bound to the switch at hand: its command may be sent now
    Waiting,     // the pool is being asked; its notification tells when to ask again
    Unavailable, // the pool cannot serve now (it keeps trying): `message`; nothing may be sent
    Exhausted,   // no row is left for this bench
    Written,     // the switch at hand already holds `row`, written at `mark.time` on the switch `mark.serial`
    NotListed,   // the list gives its rows to switches by serial number, and not to this one: `message`
    Sent,        // `row` is this bench's and was sent to the switch `mark` without a confirmation; the caller
                 // decides whether the switch at hand is that switch
    Stop,        // MAC mode cannot go on, or `row` is no longer this bench's and is never sent: `message`
};

struct Claim {
    ClaimState state = ClaimState::Waiting;
    PoolRow row;            // with Ready, Written, Sent, and Stop about a row
    SwitchMark mark;        // with Written and Sent
    std::u16string message; // with Unavailable, NotListed and Stop: for the operator (never a credential)
};

// Where MAC writing takes its addresses and records the ones written: the folder's own list, counter and log,
// or the line's pool on a server. The rules of which switch gets which row live with the MAC procedure, once
// for every pool; a pool keeps the rows:
// - a row is this bench's (claimed) and bound to one switch (its serial number, or unknown) before its
//   command is sent, and no other bench gets it;
// - a row sent and not confirmed stays bound to its switch: it goes to that switch again, or, when that
//   switch is gone, it is in doubt and goes to no switch at all;
// - a confirmed row is written for good, and the pool hears of it exactly once (a repeated confirmation of
//   the same row on the same switch is the same one).
// Every call answers at once: a pool behind a server does its work on a thread of its own and calls the
// notification given at its construction (on that thread) when an answer or its state changed; the caller
// then asks again on its own thread.
class MacPool {
public:
    virtual ~MacPool() = default;

    struct Opened {
        bool ok = false;
        std::u16string notice; // ok: shown under the start message; else why MAC mode does not start
    };
    // MAC mode starts (again). The caller has told the operator nothing yet.
    virtual Opened open() = 0;
    // The row for the switch at hand, whose serial number is `switchSerial` (empty: unknown). The caller asks
    // only while no row of its own is bound to a switch. Ready: the row is bound to this switch on the pool's
    // side too.
    virtual Claim claim(std::u16string_view switchSerial) = 0;
    // `row`, this bench's, goes to the switch `to` now (the same switch again, or the operator chose it):
    // Ready when the pool still holds it as this bench's and has bound it to `to`; Stop when it no longer
    // does (never send it then); Waiting or Unavailable as for claim.
    virtual Claim bind(const PoolRow &row, const SwitchMark &to) = 0;
    // The switch `on` confirmed `row`; the caller has logged it. False when the pool could not keep its own
    // count of it (the folder's counter): the log carries it to the next start.
    virtual bool confirm(const PoolRow &row, const SwitchMark &on) = 0;
    // `row` was sent to the switch `sentTo`, which is gone without a confirmation (another switch is at the
    // prompt): the row is in doubt and goes to no switch; the caller has recorded it.
    virtual void inDoubt(const PoolRow &row, const SwitchMark &sentTo, std::u16string_view foundAt) = 0;
    // Why the pool cannot serve now, for the operator; empty while all is well.
    virtual std::u16string trouble() const = 0;
};

} // namespace ports

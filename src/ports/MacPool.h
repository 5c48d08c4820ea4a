#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ports {

// One row of a MAC pool: the address a switch gets and the serial number the list gives it.
struct PoolRow {
    std::int64_t index = -1; // the pool's own row number
    std::u16string serial;   // column 1 of the list
    std::u16string mac;      // column 2 of the list, sent as it stands
    bool operator==(const PoolRow &) const = default;
};

enum class ClaimState {
    Ready,       // the row is this bench's: its command may be sent
    Waiting,     // the pool is being asked; `notify` tells when to ask again
    Unavailable, // the pool cannot be reached now (it keeps trying); nothing may be sent
    Exhausted,   // no free row is left
};

struct Claim {
    ClaimState state = ClaimState::Waiting;
    PoolRow row;            // with Ready
    std::u16string message; // with Unavailable: why, for the operator (never a credential)
};

// Where MAC writing takes its addresses and records the ones written. The rules are the same for every pool:
// - a row is this bench's (claimed) before its command is sent, and no other bench gets it;
// - the bench writes the row it holds until the switch confirms it: after a restart it takes back the row it
//   held, never a new one; a row that was sent and not confirmed goes to no other bench by itself;
// - a confirmed row is written for good, and the pool hears of it exactly once.
// Every call answers at once: a pool behind a server does its work on a thread of its own and calls the
// notification given at its construction (on that thread) when an answer or its state changed; the caller
// then asks again on its own thread.
class MacPool {
public:
    virtual ~MacPool() = default;
    // The row this bench writes next: the one it holds, else the next free row, claimed for this bench.
    virtual Claim claim() = 0;
    // The switch confirmed `row` (the caller has logged it). `switchSerial`: the serial number the switch
    // printed, empty when none was seen. The confirmation is delivered when the pool can take it; the next
    // row is asked for at once.
    virtual void confirm(const PoolRow &row, std::u16string_view switchSerial) = 0;
    // Why the pool cannot serve now, for the operator; empty while all is well.
    virtual std::u16string trouble() const = 0;
};

} // namespace ports

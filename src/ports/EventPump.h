#pragma once

namespace ports {

// "Let pending window events run once". Receive events and timer ticks never run nested inside a handler:
// those that fall due here wait until the running handler has returned.
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void doEvents() = 0;
    // The pause of a paced sender: lets the waits the clock has kept pass while the window stays alive. It
    // paints, the line writes what waits, and the abort key, the abort button and a request to close are
    // noted for the sender; keys, clicks, receive events and timer ticks wait, in their order, until the
    // running handler has returned. Returns early once a stop was asked or the line broke.
    virtual void paceWait() = 0;
};

} // namespace ports

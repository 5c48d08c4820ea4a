#pragma once

namespace ports {

// "Let pending window events run once". Receive events and timer ticks never run nested inside a handler:
// those that fall due here wait until the running handler has returned.
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void doEvents() = 0;
};

} // namespace ports

/*
 * An abstract port whose implementations read, set, clear and test UTF-16 clipboard text, and
 * sound a beep.
 */
#pragma once

#include <string>

namespace ports {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::u16string text() = 0;
    virtual void setText(const std::u16string &text) = 0;
    virtual void clear() = 0;
    virtual bool hasText() = 0;
    virtual void beep() = 0;
};

} // namespace ports

#pragma once

#include <string>

namespace ports {

enum class Buttons { Ok, OkCancel, YesNoCancel, YesNo };
enum class Answer { Ok, Cancel, Yes, No };
// The button Enter presses: the first (OK or Yes), or the safe one (Cancel or No) for a question whose first
// answer erases, restarts or sends a script.
enum class Default { First, Safe };

// Modal message boxes and the open-file dialog. While one is open, receive events and timer ticks wait.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // An empty title shows the program's default title.
    virtual Answer msgBox(const std::u16string &text, Buttons buttons, const std::u16string &title,
                          Default defaultButton = Default::First) = 0;
    // Filter as the system writes it: "文本文件*.txt|*.txt". Returns the chosen file's full path or "".
    virtual std::u16string openFile(const std::u16string &filter) = 0;
};

// The title of message boxes that name none of their own.
inline const std::u16string kDefaultTitle = u"Skarvel";

} // namespace ports

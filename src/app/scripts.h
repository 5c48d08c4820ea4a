// Reading the script files that the senders type to the switch, and the notice when one cannot be used.
#pragma once

#include "app/Form1.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace app {

// The largest script read: far more than any switch's script (the line table holds 10240 lines). A larger
// file is refused before it is read.
constexpr std::uintmax_t kScriptMaxBytes = 2 * 1024 * 1024;

// A script file as read. Missing: missing, unreadable or empty (there is nothing to send from it).
using ScriptFile = ports::FileText;
inline bool usable(const ScriptFile &s) {
    return s.status == ports::FileText::Status::Ok;
}

ScriptFile readScript(const ports::AppFolder &folder, std::u16string_view name);
ScriptFile readScriptFile(const std::filesystem::path &file);

// The file as the operator reads it in a message: the program's folder followed by the name.
Text shownPath(const ports::AppFolder &folder, std::u16string_view name);
// "无法读取 <file>（文件不存在、无法读取或为空）"
Text unreadableScript(std::u16string_view file);
// Why a data file was refused for its size: "<file> 有 <size> 字节，超过 <limit> 字节的上限，没有读取".
Text oversizeFile(std::u16string_view file, std::uintmax_t size, std::uintmax_t limit);
// Why the script cannot be used: one of the two above.
Text scriptRefusal(std::u16string_view file, const ScriptFile &s);

} // namespace app

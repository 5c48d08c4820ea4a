// Reading the script files that the senders type to the switch, and the notice when one cannot be read.
#pragma once

#include "app/Form1.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace app {

// The whole file; nullopt when it is missing, cannot be read or is empty: there is nothing to send from it.
std::optional<Text> readScript(const ports::AppFolder &folder, std::u16string_view name);
std::optional<Text> readScriptFile(const std::filesystem::path &file);

// The file as the operator reads it in a message: the program's folder followed by the name.
Text shownPath(const ports::AppFolder &folder, std::u16string_view name);
// "无法读取 <file>（文件不存在、无法读取或为空）"
Text unreadableScript(std::u16string_view file);

} // namespace app

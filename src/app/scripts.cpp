#include "app/scripts.h"

namespace app {

std::optional<Text> readScriptFile(const std::filesystem::path &file) {
    auto text = ports::AppFolder::readFile(file);
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

std::optional<Text> readScript(const ports::AppFolder &folder, std::u16string_view name) {
    return readScriptFile(folder.path(name));
}

Text shownPath(const ports::AppFolder &folder, std::u16string_view name) {
    Text s = folder.displayRoot();
    s += name;
    return s;
}

Text unreadableScript(std::u16string_view file) {
    return u"无法读取 " + Text(file) + u"（文件不存在、无法读取或为空）";
}

} // namespace app

/*
 * Reads script files under a fixed size limit, and builds the messages shown when a script is
 * refused. An empty file that was read is treated like a missing one, so usable() is false for it
 * and scriptRefusal shows the unreadable message.
 */
#include "app/scripts.h"

#include "legacy/text.h"

#include <string>

namespace app {

namespace {

ScriptFile nonEmpty(ScriptFile s) {
    // An empty file has nothing to send, so it is reported as Missing. A file with any other
    // status keeps that status.
    if (s.status == ports::FileText::Status::Ok && s.text.empty())
        s.status = ports::FileText::Status::Missing;
    return s;
}

// Sizes are shown as plain decimal digits.
Text bytes(std::uintmax_t n) {
    return legacy::fromUtf8(std::to_string(n));
}

} // namespace

ScriptFile readScriptFile(const std::filesystem::path &file) {
    return nonEmpty(ports::AppFolder::readFileLimited(file, kScriptMaxBytes));
}

ScriptFile readScript(const ports::AppFolder &folder, std::u16string_view name) {
    return nonEmpty(folder.readLimited(name, kScriptMaxBytes));
}

Text shownPath(const ports::AppFolder &folder, std::u16string_view name) {
    Text s = folder.displayRoot();
    s += name;
    return s;
}

Text unreadableScript(std::u16string_view file) {
    return u"无法读取 " + Text(file) + u"（文件不存在、无法读取或为空）";
}

Text oversizeFile(std::u16string_view file, std::uintmax_t size, std::uintmax_t limit) {
    // The MB figure is whole mebibytes, rounded down: kScriptMaxBytes (2 × 1024 × 1024) shows as
    // 2.
    return Text(file) + u" 有 " + bytes(size) + u" 字节，超过 " + bytes(limit) + u" 字节（" +
           bytes(limit / (1024 * 1024)) + u" MB）的上限，没有读取";
}

Text scriptRefusal(std::u16string_view file, const ScriptFile &s) {
    // Only TooLarge gets the size message. Every other status that is not Ok gets the unreadable
    // one.
    return s.status == ports::FileText::Status::TooLarge ? oversizeFile(file, s.size, kScriptMaxBytes)
                                                         : unreadableScript(file);
}

} // namespace app

/*
 * Implements the out-of-line parts of the doubles: a folder with a random name under the system
 * temp directory that tests write and read whole files in, a form set to the design-time window
 * size whose load lays a default macna.txt before start-up, sample seeding that keeps existing
 * files, and UTF-8/UTF-16 conversion through the legacy text helpers.
 */
#include "fakes/fakes.h"

#include "app/startup.h"
#include "legacy/text.h"

#include <fstream>
#include <iterator>
#include <random>

namespace fakes {

TempFolder::TempFolder() {
    std::random_device rd;
    m_path = std::filesystem::temp_directory_path() /
             ("skarvel-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempFolder::write(const std::string &name, const std::string &bytes) const {
    std::ofstream(m_path / name, std::ios::binary) << bytes;
}

std::string TempFolder::read(const std::string &name) const {
    std::ifstream in(m_path / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TestForm::TestForm() {
    // The outer size of the design-time window (client area plus a thin frame).
    f.Me.Width = 14568 + 240;
    f.Me.Height = 8604 + 570;
    f.Me.ScreenWidth = 1920 * 15;
    f.Me.ScreenHeight = 1080 * 15;
}

void TestForm::load() {
    // Written only when absent, so a macna.txt the test laid first stands.
    if (!dir.exists("macna.txt"))
        dir.write("macna.txt", " 0 \r\n");
    app::Form_Load(f);
}

void seedFolder(const std::filesystem::path &samples, const std::filesystem::path &folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const auto &entry : std::filesystem::directory_iterator(samples, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        const auto target = folder / entry.path().filename();
        // The symlink check also keeps a dangling link, which exists follows and reports as
        // absent.
        if (!std::filesystem::exists(target, ec) && !std::filesystem::is_symlink(target, ec))
            std::filesystem::copy_file(entry.path(), target, ec);
    }
}

std::u16string u16(const std::string &utf8) {
    return legacy::fromUtf8(utf8);
}
std::string u8(const std::u16string &text) {
    return legacy::toUtf8(text);
}

} // namespace fakes

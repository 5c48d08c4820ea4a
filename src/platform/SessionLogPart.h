// Reads a switch's part of the session log from the files of logs/ in the program's folder: only the stretch
// of each day's file around the part's times is read (the file is searched by the records' times), and only
// the part's end is kept (app::PartCollector). For the pool's thread: never for the window's.
#pragma once

#include "app/sessionpart.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The records of the stretch (each line ending in LF); a file that is missing gives nothing.
std::string readSessionLogPart(const std::filesystem::path &folder, std::string_view stretch,
                               std::size_t limit = app::kSessionPartMax);

} // namespace platform

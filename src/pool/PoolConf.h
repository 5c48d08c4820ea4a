// pool.conf in the program's folder: which MAC pool this bench uses and under which name. Lines "name =
// value"; a "#" starts a comment line:
//     bench = line1-bench03
//     connection = host=pool.line1 dbname=skarvel user=bench
// `connection` is a libpq connection string (key=value words or a postgresql:// URI). A password in it is
// taken only from a file that no one but its owner may read or write; libpq's password file (~/.pgpass) and
// its environment variables work as usual.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pool {

inline constexpr const char *kPoolConfName = "pool.conf";

struct PoolConf {
    std::string connection;
    std::string bench; // UTF-8
};

struct PoolConfRead {
    std::optional<PoolConf> conf;
    std::u16string error; // why the file was refused (never its secrets)
};

// Reads the file. `needBench`: a bench must be named (the program); the administrator's tool needs only the
// connection.
PoolConfRead readPoolConf(const std::filesystem::path &file, bool needBench);

} // namespace pool

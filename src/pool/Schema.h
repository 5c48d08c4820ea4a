// The pool's tables on the server, in their own schema "skarvel", with a version number: the administrator's
// tool creates and upgrades them, the program checks the version before it uses them.
#pragma once

#include "pool/PgConn.h"

#include <string>
#include <utility>
#include <vector>

namespace pool {

// The version this program reads and writes.
inline constexpr int kSchemaVersion = 3;
// Advisory locks of the pool: a bench holds (kBenchLocks, its id) while it is connected; (kAdminLocks, 0)
// serialises schema changes and (kAdminLocks, 1) list imports.
inline constexpr int kBenchLocks = 0x536b76; // "Skv"
inline constexpr int kAdminLocks = 0x536b77;

// The version on the server; 0 when the pool's tables are not there. Throws PgError.
int schemaVersion(PgConn &db);
// Creates the tables, or upgrades older ones, up to `target` step by step, each step in one transaction.
// Returns the version found before. Throws PgError; a server with a newer version is left alone (returned
// as found).
int upgradeSchema(PgConn &db, int target = kSchemaVersion);
// Why this program cannot use the pool on the server (no tables, another version); empty when it can.
std::u16string schemaProblem(int version);

// The longest switch serial number the pool stores; a longer one is kept as its first characters and "…".
inline constexpr std::size_t kSerialMax = 64;

// What a role may do in the pool: a bench only what a bench does (through the pool's functions, never a
// direct change of a table); a viewer only reads.
enum class RoleKind { Bench, Viewer };
// Gives `role` exactly the rights of its kind (taking away any other right it had in the pool) and records
// it, so that an upgrade gives it the rights of the new version too. Throws PgError.
void grantRole(PgConn &db, const std::string &role, RoleKind kind);
// The roles recorded by grantRole, with their kinds.
std::vector<std::pair<std::string, RoleKind>> grantedRoles(PgConn &db);

} // namespace pool

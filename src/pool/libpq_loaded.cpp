// The program reaches libpq through these functions, which load it when the MAC pool is first used: a bench
// without a pool never loads it (loading it and what it needs, TLS and Kerberos among them, is most of a
// start-up's work before the window's own). Each function calls libpq's own; when libpq cannot be loaded,
// each returns what libpq returns for a connection that failed, and libpqProblem() says why.
#include "pool/libpq_loaded.h"

#include <libpq-fe.h>

#include <dlfcn.h>

#include <string>

namespace {

// Result of the one attempt to load libpq: handle is null exactly when loading failed, and problem
// then holds the reason.
struct Library {
    void *handle = nullptr;
    std::string problem;
};

// The function-local static makes the load happen once, on the first call from any function here,
// even when threads race, and a failure is remembered rather than retried. RTLD_NOW resolves all
// of libpq's references at load time, so a missing dependency shows up here as a failure rather
// than later in a call; dlsym on this handle then finds libpq's definitions, not the program's
// wrappers of the same names.
const Library &library() {
    static const Library lib = [] {
        Library l;
        l.handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            const char *why = ::dlerror();
            // dlerror may return null; the library's file name is then used, so problem is never
            // empty after a failure.
            l.problem = why ? why : "libpq.so.5";
        }
        return l;
    }();
    return lib;
}

// Address of libpq's function `name`, or null when libpq is not loaded or lacks that symbol.
void *symbol(const char *name) {
    const Library &lib = library();
    return lib.handle ? ::dlsym(lib.handle, name) : nullptr;
}

} // namespace

namespace pool {

// Calling this forces the load attempt, so a caller can learn why libpq is unusable before it
// tries any connection.
const char *libpqProblem() {
    const Library &lib = library();
    return lib.handle ? nullptr : lib.problem.c_str();
}

} // namespace pool

// Defines a function with libpq's exact name and signature. Each one looks up its real function on
// its first call and keeps the pointer in its own static; when the pointer is null it returns
// `failed`. For example, PQstatus then returns CONNECTION_BAD and PQconnectPoll
// PGRES_POLLING_FAILED. For the void functions, `failed` is void(), so they simply return.
#define SKARVEL_PQ(ret, name, params, args, failed)                                                          \
    ret name params {                                                                                        \
        static const auto real = reinterpret_cast<ret(*) params>(symbol(#name));                             \
        if (!real)                                                                                           \
            return failed;                                                                                   \
        return real args;                                                                                    \
    }

extern "C" {

// Written out by hand because a failure must also set *errmsg: a caller that reads *errmsg after a
// null result finds null.
PQconninfoOption *PQconninfoParse(const char *conninfo, char **errmsg) {
    static const auto real =
        reinterpret_cast<PQconninfoOption *(*)(const char *, char **)>(symbol("PQconninfoParse"));
    if (!real) {
        if (errmsg)
            *errmsg = nullptr;
        return nullptr;
    }
    return real(conninfo, errmsg);
}

// The failure values read like a dead connection: no rows from PQntuples, every value null by
// PQgetisnull's 1, -1 from PQsocket and PQflush, and null for every string.
SKARVEL_PQ(void, PQconninfoFree, (PQconninfoOption * o), (o), void())
SKARVEL_PQ(void, PQfreemem, (void *p), (p), void())
SKARVEL_PQ(PGconn *, PQconnectStartParams, (const char *const *k, const char *const *v, int expand),
           (k, v, expand), nullptr)
SKARVEL_PQ(PostgresPollingStatusType, PQconnectPoll, (PGconn * c), (c), PGRES_POLLING_FAILED)
SKARVEL_PQ(ConnStatusType, PQstatus, (const PGconn *c), (c), CONNECTION_BAD)
SKARVEL_PQ(void, PQfinish, (PGconn * c), (c), void())
SKARVEL_PQ(char *, PQerrorMessage, (const PGconn *c), (c), nullptr)
SKARVEL_PQ(int, PQsocket, (const PGconn *c), (c), -1)
SKARVEL_PQ(int, PQbackendPID, (const PGconn *c), (c), 0)
SKARVEL_PQ(char *, PQhost, (const PGconn *c), (c), nullptr)
SKARVEL_PQ(char *, PQport, (const PGconn *c), (c), nullptr)
SKARVEL_PQ(char *, PQdb, (const PGconn *c), (c), nullptr)
SKARVEL_PQ(int, PQsetnonblocking, (PGconn * c, int arg), (c, arg), -1)
SKARVEL_PQ(int, PQconsumeInput, (PGconn * c), (c), 0)
SKARVEL_PQ(int, PQisBusy, (PGconn * c), (c), 0)
SKARVEL_PQ(int, PQflush, (PGconn * c), (c), -1)
SKARVEL_PQ(int, PQsendQuery, (PGconn * c, const char *q), (c, q), 0)
SKARVEL_PQ(int, PQsendQueryParams,
           (PGconn * c, const char *q, int n, const Oid *types, const char *const *values, const int *lengths,
            const int *formats, int resultFormat),
           (c, q, n, types, values, lengths, formats, resultFormat), 0)
SKARVEL_PQ(PGresult *, PQgetResult, (PGconn * c), (c), nullptr)
SKARVEL_PQ(PGnotify *, PQnotifies, (PGconn * c), (c), nullptr)
SKARVEL_PQ(int, PQputCopyData, (PGconn * c, const char *buffer, int bytes), (c, buffer, bytes), -1)
SKARVEL_PQ(int, PQputCopyEnd, (PGconn * c, const char *error), (c, error), -1)
SKARVEL_PQ(void, PQclear, (PGresult * r), (r), void())
SKARVEL_PQ(ExecStatusType, PQresultStatus, (const PGresult *r), (r), PGRES_FATAL_ERROR)
SKARVEL_PQ(char *, PQresultErrorMessage, (const PGresult *r), (r), nullptr)
SKARVEL_PQ(char *, PQresultErrorField, (const PGresult *r, int field), (r, field), nullptr)
SKARVEL_PQ(int, PQntuples, (const PGresult *r), (r), 0)
SKARVEL_PQ(char *, PQgetvalue, (const PGresult *r, int row, int column), (r, row, column), nullptr)
SKARVEL_PQ(int, PQgetlength, (const PGresult *r, int row, int column), (r, row, column), 0)
SKARVEL_PQ(int, PQgetisnull, (const PGresult *r, int row, int column), (r, row, column), 1)
SKARVEL_PQ(char *, PQcmdTuples, (PGresult * r), (r), nullptr)

} // extern "C"

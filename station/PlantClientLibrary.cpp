/*
 * Loads libpq with dlopen and passes the plantclient calls on to it. The first call that needs the
 * library goes through library() to loaded(), which fills one table of function pointers shared by
 * the whole program; later calls reuse it. The table is handed out only when complete, so a
 * wrapper either reaches libpq or returns a fixed failure value. Those values matter to
 * PlantConnection, whose loops and checks end on them. plantClientLibraryProblem tries a library
 * by name without touching the shared table.
 */
#include "station/PlantClientLibrary.h"

#include "station/PlantClientCalls.h"

#include <dlfcn.h>

namespace {

// The library's functions, looked up once.
struct Functions {
    // The types come from libpq's own declarations, so a wrapper that passes wrong arguments does
    // not compile. decltype does not evaluate its operand, so naming PQclear here needs no libpq
    // at link time.
    decltype(&PQclear) clear;
    decltype(&PQconnectPoll) connectPoll;
    decltype(&PQconnectStartParams) connectStartParams;
    decltype(&PQconninfo) conninfo;
    decltype(&PQconninfoFree) conninfoFree;
    decltype(&PQconninfoParse) conninfoParse;
    decltype(&PQconsumeInput) consumeInput;
    decltype(&PQencryptPasswordConn) encryptPasswordConn;
    decltype(&PQerrorMessage) errorMessage;
    decltype(&PQfinish) finish;
    decltype(&PQflush) flush;
    decltype(&PQfreemem) freemem;
    decltype(&PQgetResult) getResult;
    decltype(&PQgetisnull) getisnull;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQisBusy) isBusy;
    decltype(&PQnfields) nfields;
    decltype(&PQnotifies) notifies;
    decltype(&PQgetlength) getlength;
    decltype(&PQntuples) ntuples;
    decltype(&PQresultErrorField) resultErrorField;
    decltype(&PQresultErrorMessage) resultErrorMessage;
    decltype(&PQresultStatus) resultStatus;
    decltype(&PQsendQuery) sendQuery;
    decltype(&PQsendQueryParams) sendQueryParams;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&PQsetnonblocking) setnonblocking;
    decltype(&PQsocket) socket;
    decltype(&PQstatus) status;
};

// The outcome of one load. `library` may be set while `ok` is false: the file opened but lacks a
// function, and the handle is kept so that it can still be closed.
struct Loaded {
    void* library = nullptr;
    Functions functions{};
    bool ok = false;
    std::string error;
};

// Looks up one function and stores it with the type of its table entry. `missing` keeps the first
// name not found, since the error message names just one.
template <typename F> bool bind(void* library, const char* name, F& into, std::string& missing)
{
    into = reinterpret_cast<F>(::dlsym(library, name));
    if (!into && missing.empty()) missing = name;
    return into != nullptr;
}

Loaded load(const char* soname)
{
    Loaded l;
    // RTLD_NOW resolves the functions libpq itself needs at once, so a broken dependency fails
    // here and not in the middle of a later call. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded afterwards.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    l.library = library;
    if (!library) {
        // dlerror reports the latest failure once and then forgets it, so it is read once, before
        // any other dl call; it may return null.
        const char* why = ::dlerror();
        l.error = std::string("the PostgreSQL client library cannot be loaded (") + (why ? why : soname) +
                  "); install the package libpq5";
        return l;
    }
    Functions& f = l.functions;
    std::string missing;
    bool all = true;
    // bind stands to the left of `&&` so that it runs even after an earlier failure. With PQfinish
    // and PQflush absent, both lookups are made, `all` stays false and `missing` stays "PQfinish".
    all = bind(library, "PQclear", f.clear, missing) && all;
    all = bind(library, "PQconnectPoll", f.connectPoll, missing) && all;
    all = bind(library, "PQconnectStartParams", f.connectStartParams, missing) && all;
    all = bind(library, "PQconninfo", f.conninfo, missing) && all;
    all = bind(library, "PQconninfoFree", f.conninfoFree, missing) && all;
    all = bind(library, "PQconninfoParse", f.conninfoParse, missing) && all;
    all = bind(library, "PQconsumeInput", f.consumeInput, missing) && all;
    all = bind(library, "PQencryptPasswordConn", f.encryptPasswordConn, missing) && all;
    all = bind(library, "PQerrorMessage", f.errorMessage, missing) && all;
    all = bind(library, "PQfinish", f.finish, missing) && all;
    all = bind(library, "PQflush", f.flush, missing) && all;
    all = bind(library, "PQfreemem", f.freemem, missing) && all;
    all = bind(library, "PQgetResult", f.getResult, missing) && all;
    all = bind(library, "PQgetisnull", f.getisnull, missing) && all;
    all = bind(library, "PQgetvalue", f.getvalue, missing) && all;
    all = bind(library, "PQisBusy", f.isBusy, missing) && all;
    all = bind(library, "PQnfields", f.nfields, missing) && all;
    all = bind(library, "PQnotifies", f.notifies, missing) && all;
    all = bind(library, "PQgetlength", f.getlength, missing) && all;
    all = bind(library, "PQntuples", f.ntuples, missing) && all;
    all = bind(library, "PQresultErrorField", f.resultErrorField, missing) && all;
    all = bind(library, "PQresultErrorMessage", f.resultErrorMessage, missing) && all;
    all = bind(library, "PQresultStatus", f.resultStatus, missing) && all;
    all = bind(library, "PQsendQuery", f.sendQuery, missing) && all;
    all = bind(library, "PQsendQueryParams", f.sendQueryParams, missing) && all;
    all = bind(library, "PQsetNoticeProcessor", f.setNoticeProcessor, missing) && all;
    all = bind(library, "PQsetnonblocking", f.setnonblocking, missing) && all;
    all = bind(library, "PQsocket", f.socket, missing) && all;
    all = bind(library, "PQstatus", f.status, missing) && all;
    if (!all) {
        l.error = std::string("the PostgreSQL client library is not usable (") + soname + " has no " + missing +
                  "); install the package libpq5";
        return l;
    }
    l.ok = true;
    return l;
}

// The first call loads, and the language makes other threads wait for it. A failure is kept as
// well, so a package installed later is noticed only after the program is restarted.
const Loaded& loaded()
{
    // Never unloaded: connections and results may live until the program ends.
    static const Loaded l = load(kPlantClientLibrary);
    return l;
}

// The library's functions, or null while it cannot be loaded.
const Functions* library()
{
    const Loaded& l = loaded();
    return l.ok ? &l.functions : nullptr;
}

// What libpq answers for a connection it could not make.
char kNoLibrary[] = "the PostgreSQL client library cannot be loaded\n";

} // namespace

std::string plantClientLibraryProblem(const char* soname)
{
    const Loaded l = load(soname);
    // dlopen counts its users, so this gives up only the reference taken here; a libpq already in
    // use stays loaded. The pointers in `l` must not be called after this, and only the error text
    // leaves.
    if (l.library) ::dlclose(l.library);
    return l.error;
}

bool loadPlantClientLibrary(std::string& error)
{
    const Loaded& l = loaded();
    // On success `error` keeps whatever the caller had in it.
    if (!l.ok) error = l.error;
    return l.ok;
}

namespace plantclient {

void clear(PGresult* res)
{
    if (const Functions* f = library()) f->clear(res);
}

PostgresPollingStatusType connectPoll(PGconn* conn)
{
    const Functions* f = library();
    // Ends the polling loop in PlantConnection::open, which would wait on the socket for any other
    // unfinished state.
    return f ? f->connectPoll(conn) : PGRES_POLLING_FAILED;
}

PGconn* connectStartParams(const char* const* keywords, const char* const* values, int expand_dbname)
{
    const Functions* f = library();
    // Callers read null as "out of memory"; the real reason comes from loadPlantClientLibrary,
    // which PlantConnection::open calls first.
    return f ? f->connectStartParams(keywords, values, expand_dbname) : nullptr;
}

PQconninfoOption* conninfo(PGconn* conn)
{
    const Functions* f = library();
    return f ? f->conninfo(conn) : nullptr;
}

void conninfoFree(PQconninfoOption* connOptions)
{
    if (const Functions* f = library()) f->conninfoFree(connOptions);
}

PQconninfoOption* conninfoParse(const char* conninfo, char** errmsg)
{
    const Functions* f = library();
    if (f) return f->conninfoParse(conninfo, errmsg);
    // Clears the caller's pointer, so it can be tested or handed to freemem whatever it held
    // before.
    if (errmsg) *errmsg = nullptr;
    return nullptr;
}

int consumeInput(PGconn* conn)
{
    const Functions* f = library();
    return f ? f->consumeInput(conn) : 0;
}

char* encryptPasswordConn(PGconn* conn, const char* passwd, const char* user, const char* algorithm)
{
    const Functions* f = library();
    return f ? f->encryptPasswordConn(conn, passwd, user, algorithm) : nullptr;
}

char* errorMessage(const PGconn* conn)
{
    const Functions* f = library();
    // The text is static and shared: callers must neither change nor free it. It is a plain char
    // array only because libpq returns char*.
    return f ? f->errorMessage(conn) : kNoLibrary;
}

void finish(PGconn* conn)
{
    if (const Functions* f = library()) f->finish(conn);
}

int flush(PGconn* conn)
{
    const Functions* f = library();
    // Here 0 would mean that everything was sent and 1 that some is left to send; only -1 is an
    // error.
    return f ? f->flush(conn) : -1;
}

void freemem(void* ptr)
{
    if (const Functions* f = library()) f->freemem(ptr);
}

PGresult* getResult(PGconn* conn)
{
    const Functions* f = library();
    // Null also means "no more results", so loops that collect results end.
    return f ? f->getResult(conn) : nullptr;
}

int getisnull(const PGresult* res, int tup_num, int field_num)
{
    const Functions* f = library();
    // Every field counts as NULL, which keeps PlantConnection::query from building a string out of
    // getvalue's null pointer.
    return f ? f->getisnull(res, tup_num, field_num) : 1;
}

char* getvalue(const PGresult* res, int tup_num, int field_num)
{
    const Functions* f = library();
    return f ? f->getvalue(res, tup_num, field_num) : nullptr;
}

int isBusy(PGconn* conn)
{
    const Functions* f = library();
    // Not busy: there is no input to come that a caller could wait for.
    return f ? f->isBusy(conn) : 0;
}

int nfields(const PGresult* res)
{
    const Functions* f = library();
    return f ? f->nfields(res) : 0;
}

PGnotify* notifies(PGconn* conn)
{
    const Functions* f = library();
    return f ? f->notifies(conn) : nullptr;
}

int getlength(const PGresult* res, int tup_num, int field_num)
{
    const Functions* f = library();
    return f ? f->getlength(res, tup_num, field_num) : 0;
}

int ntuples(const PGresult* res)
{
    const Functions* f = library();
    return f ? f->ntuples(res) : 0;
}

char* resultErrorField(const PGresult* res, int fieldcode)
{
    const Functions* f = library();
    return f ? f->resultErrorField(res, fieldcode) : nullptr;
}

char* resultErrorMessage(const PGresult* res)
{
    const Functions* f = library();
    return f ? f->resultErrorMessage(res) : kNoLibrary;
}

ExecStatusType resultStatus(const PGresult* res)
{
    const Functions* f = library();
    // The status libpq gives for a null result, so callers take it as a failed statement.
    return f ? f->resultStatus(res) : PGRES_FATAL_ERROR;
}

int sendQuery(PGconn* conn, const char* query)
{
    const Functions* f = library();
    // For the send calls and consumeInput 0 is the failure, unlike flush and setnonblocking, where
    // 0 is success.
    return f ? f->sendQuery(conn, query) : 0;
}

int sendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                    const char* const* paramValues, const int* paramLengths, const int* paramFormats, int resultFormat)
{
    const Functions* f = library();
    return f ? f->sendQueryParams(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                                  resultFormat)
             : 0;
}

PQnoticeProcessor setNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg)
{
    const Functions* f = library();
    return f ? f->setNoticeProcessor(conn, proc, arg) : nullptr;
}

int setnonblocking(PGconn* conn, int arg)
{
    const Functions* f = library();
    return f ? f->setnonblocking(conn, arg) : -1;
}

int socket(const PGconn* conn)
{
    const Functions* f = library();
    // waitSocket turns a negative descriptor into "no connection"; poll would ignore it and sleep
    // until the deadline.
    return f ? f->socket(conn) : -1;
}

ConnStatusType status(const PGconn* conn)
{
    const Functions* f = library();
    // Must be named outright: CONNECTION_OK is the enum's zero, so a zero default would report a
    // working connection.
    return f ? f->status(conn) : CONNECTION_BAD;
}

} // namespace plantclient

#pragma once
// The calls of libpq this program makes, under names of its own, each passed on to the
// library loaded at run time (PlantClientLibrary.h). libpq's header gives the types only:
// nothing here is defined under libpq's own names, so a program that also links libpq
// itself (the tests' PostgreSQL helper) gets libpq's functions from libpq and these from
// here. While the library cannot be loaded they fail as libpq does when it has nothing to
// work with (no connection, no result).
#include <libpq-fe.h>

namespace plantclient {

void clear(PGresult* res);
PostgresPollingStatusType connectPoll(PGconn* conn);
PGconn* connectStartParams(const char* const* keywords, const char* const* values, int expand_dbname);
PQconninfoOption* conninfo(PGconn* conn);
void conninfoFree(PQconninfoOption* connOptions);
PQconninfoOption* conninfoParse(const char* conninfo, char** errmsg);
int consumeInput(PGconn* conn);
char* encryptPasswordConn(PGconn* conn, const char* passwd, const char* user, const char* algorithm);
char* errorMessage(const PGconn* conn);
void finish(PGconn* conn);
int flush(PGconn* conn);
void freemem(void* ptr);
PGresult* getResult(PGconn* conn);
int getisnull(const PGresult* res, int tup_num, int field_num);
char* getvalue(const PGresult* res, int tup_num, int field_num);
int isBusy(PGconn* conn);
int nfields(const PGresult* res);
PGnotify* notifies(PGconn* conn);
int getlength(const PGresult* res, int tup_num, int field_num);
int ntuples(const PGresult* res);
char* resultErrorField(const PGresult* res, int fieldcode);
char* resultErrorMessage(const PGresult* res);
ExecStatusType resultStatus(const PGresult* res);
int sendQuery(PGconn* conn, const char* query);
int sendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                    const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                    int resultFormat);
PQnoticeProcessor setNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg);
int setnonblocking(PGconn* conn, int arg);
int socket(const PGconn* conn);
ConnStatusType status(const PGconn* conn);

} // namespace plantclient

/*
 * Gives each test its own PostgreSQL database on the cluster named by CORVANE_TEST_POSTGRES. The
 * constructor creates a uniquely named database over a maintenance connection, connects to it and
 * loads the Supabase schema file; the destructor drops it again. run executes SQL on the single
 * connection under a mutex and turns result rows into JSON objects through value_of. It then rolls
 * back and discards session state so no call sees another's leftovers, and query wraps run and
 * throws on any SQL error.
 */
#include "postgres_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace corvane::doubles {
namespace {

// Type oids of pg_type (stable across PostgreSQL versions).
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kJson = 114;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;
constexpr Oid kJsonb = 3802;

constexpr char kHowToStart[] =
    "run the tests through scripts/with_test_postgres.sh (or scripts/test.sh), which starts a private PostgreSQL "
    "and sets CORVANE_TEST_POSTGRES";

// Frees the result when the scope ends, also when a later step throws.
struct ResultGuard {
  PGresult* result;
  ~ResultGuard() { PQclear(result); }
};

struct ConnectionGuard {
  PGconn* connection;
  ~ConnectionGuard() { PQfinish(connection); }
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string conninfo() {
  const char* value = std::getenv("CORVANE_TEST_POSTGRES");
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string("CORVANE_TEST_POSTGRES is not set: ") + kHowToStart);
  }
  return value;
}

void ignore_notice(void*, const char*) {}

// A connection to the server named by CORVANE_TEST_POSTGRES, to its own
// database or (when given) another one.
PGconn* connect(const std::string& info, const std::string& database = {}) {
  // The first "dbname" entry carries the whole CORVANE_TEST_POSTGRES string, which expand_dbname=1
  // parses as a connection string. A second "dbname", present only when a database is given,
  // overrides the database it names; otherwise the null entry ends both arrays early.
  const char* keywords[] = {"dbname", database.empty() ? nullptr : "dbname", nullptr};
  const char* values[] = {info.c_str(), database.empty() ? nullptr : database.c_str(), nullptr};
  PGconn* connection = PQconnectdbParams(keywords, values, 1);
  if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
    std::string detail = connection != nullptr ? trimmed(PQerrorMessage(connection)) : "out of memory";
    PQfinish(connection);
    throw std::runtime_error("cannot reach the test PostgreSQL (CORVANE_TEST_POSTGRES=\"" + info + "\"): " + detail +
                             "; " + kHowToStart);
  }
  // Server notices, such as those from "drop database if exists", are dropped instead of printed.
  PQsetNoticeProcessor(connection, ignore_notice, nullptr);
  return connection;
}

void execute(PGconn* connection, const std::string& sql, const char* what) {
  // PQexec runs every statement in the text and returns the last result, which is the error result
  // when a statement fails.
  ResultGuard result{PQexec(connection, sql.c_str())};
  const auto status = PQresultStatus(result.result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(std::string("test PostgreSQL: ") + what + ": " + trimmed(PQerrorMessage(connection)));
  }
}

std::string unique_name() {
  static std::atomic<unsigned> counter{0};
  static const std::string salt = [] {
    std::random_device device;
    const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) out += digits[device() % 16];
    return out;
  }();
  // The pid and counter keep names apart within one cluster, and the salt, drawn once per process,
  // separates processes that reuse a pid; e.g. the first name in process 4242 is
  // "corvane_test_4242_1_" followed by the salt.
  return "corvane_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" + salt;
}

// Nothing inside is escaped; the names come only from unique_name, which uses letters, digits and
// underscores.
std::string quoted_identifier(const std::string& name) { return "\"" + name + "\""; }

// What a new Supabase database holds (tests/doubles/supabase_database.sql).
std::string supabase_database_sql() {
  // The path is a string-literal macro, which is why the error messages join it by literal
  // concatenation.
  std::ifstream in(CORVANE_SUPABASE_DATABASE_SQL, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be read or is empty stops the set-up with an exception.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " CORVANE_SUPABASE_DATABASE_SQL);
  if (text.str().empty()) throw std::runtime_error(CORVANE_SUPABASE_DATABASE_SQL " is empty");
  return text.str();
}

bool integer_type(Oid type) { return type == kInt2 || type == kInt4 || type == kInt8; }
bool decimal_type(Oid type) { return type == kNumeric || type == kFloat4 || type == kFloat8; }

nlohmann::json value_of(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return nullptr;
  const std::string text(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
  const Oid type = PQftype(result, column);
  if (type == kBool) return text == "t";
  // Integer types become JSON integers, e.g. "42" gives 42.
  if (integer_type(type)) return std::stoll(text);
  // Numeric and float text becomes a JSON number, e.g. numeric "1.50" gives 1.5, and json or jsonb
  // text becomes the nested value.
  if (decimal_type(type) || type == kJson || type == kJsonb) {
    // NaN and Infinity have no JSON number: they stay text.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return text;
    return parsed;
  }
  // Every other type, such as text, uuid or timestamps, is passed on in its text form.
  return text;
}

nlohmann::json rows_of(const PGresult* result) {
  nlohmann::json rows = nlohmann::json::array();
  // Commands without rows, and the empty query, give an empty array.
  if (PQresultStatus(result) != PGRES_TUPLES_OK) return rows;
  const int columns = PQnfields(result);
  for (int row = 0; row < PQntuples(result); ++row) {
    nlohmann::json object = nlohmann::json::object();
    // Rows become objects keyed by column name; when two columns share a name, the later column's
    // value is kept.
    for (int column = 0; column < columns; ++column) object[PQfname(result, column)] = value_of(result, row, column);
    rows.push_back(std::move(object));
  }
  return rows;
}

}  // namespace

struct PostgresDatabase::Connection {
  std::string info;
  PGconn* connection = nullptr;
  ~Connection() { PQfinish(connection); }
};

// The name is fixed first so the destructor and the failure path drop the very database that was
// created.
PostgresDatabase::PostgresDatabase() : name_(unique_name()), connection_(std::make_unique<Connection>()) {
  connection_->info = conninfo();
  {
    // This connection goes to the connection string's own database and is closed at the end of the
    // block.
    ConnectionGuard maintenance{connect(connection_->info)};
    execute(maintenance.connection, "create database " + quoted_identifier(name_), "creating the test database");
  }
  try {
    connection_->connection = connect(connection_->info, name_);
    execute(connection_->connection, supabase_database_sql(), "preparing the test database");
  } catch (...) {
    PQfinish(connection_->connection);
    connection_->connection = nullptr;
    try {
      ConnectionGuard maintenance{connect(connection_->info)};
      execute(maintenance.connection, "drop database if exists " + quoted_identifier(name_) + " with (force)", "drop");
    } catch (const std::exception&) {
    }
    throw;
  }
}

PostgresDatabase::~PostgresDatabase() {
  // This object's own session is closed before the drop is issued.
  PQfinish(connection_->connection);
  connection_->connection = nullptr;
  try {
    ConnectionGuard maintenance{connect(connection_->info)};
    execute(maintenance.connection, "drop database if exists " + quoted_identifier(name_) + " with (force)",
            "dropping the test database");
  } catch (const std::exception&) {
    // The cluster is thrown away with its folder when the test script ends.
  }
}

PostgresDatabase::Outcome PostgresDatabase::run(const std::string& sql) {
  // A single PGconn serves every caller, so calls from concurrent server threads are serialized
  // here.
  std::lock_guard lock(mutex_);
  PGconn* connection = connection_->connection;
  // A broken connection is re-established first, to the same database.
  if (PQstatus(connection) != CONNECTION_OK) PQreset(connection);
  Outcome outcome;
  {
    ResultGuard result{PQexec(connection, sql.c_str())};
    const auto status = PQresultStatus(result.result);
    // An empty query counts as success with no rows.
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
      outcome.ok = true;
      outcome.rows = rows_of(result.result);
    } else if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      // COPY is refused with SQLSTATE 0A000. COPY FROM STDIN is ended with that message as its
      // error and COPY TO STDOUT is drained, so the connection leaves copy mode.
      outcome.sqlstate = "0A000";
      outcome.message = "COPY is not supported here";
      if (status == PGRES_COPY_IN) {
        PQputCopyEnd(connection, outcome.message.c_str());
      } else {
        char* buffer = nullptr;
        while (PQgetCopyData(connection, &buffer, 0) > 0) PQfreemem(buffer);
      }
    } else {
      const char* code = PQresultErrorField(result.result, PG_DIAG_SQLSTATE);
      const char* primary = PQresultErrorField(result.result, PG_DIAG_MESSAGE_PRIMARY);
      // Without a SQLSTATE the code stays empty, and the message falls back to the connection's
      // error text.
      outcome.sqlstate = code != nullptr ? code : "";
      outcome.message = primary != nullptr ? primary : trimmed(PQerrorMessage(connection));
    }
  }
  // Collect what a COPY left, then give the next call a clean session.
  while (PGresult* rest = PQgetResult(connection)) PQclear(rest);
  if (PQstatus(connection) != CONNECTION_OK) {
    PQreset(connection);
  } else {
    // A transaction left open, or aborted inside one, is rolled back first because discard all
    // cannot run in a transaction block; discard all then drops session settings, prepared
    // statements and temporary tables.
    if (PQtransactionStatus(connection) != PQTRANS_IDLE) PQclear(PQexec(connection, "rollback"));
    PQclear(PQexec(connection, "discard all"));
  }
  return outcome;
}

nlohmann::json PostgresDatabase::query(const std::string& sql) {
  Outcome outcome = run(sql);
  if (!outcome.ok) {
    // The message carries the SQLSTATE, the server's primary message and the SQL that failed.
    throw std::runtime_error("SQL failed (" + outcome.sqlstate + "): " + outcome.message + "\n  in: " + sql);
  }
  return std::move(outcome.rows);
}

}  // namespace corvane::doubles

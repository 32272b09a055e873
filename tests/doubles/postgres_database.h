// A fresh database on the test PostgreSQL (started by scripts/test.sh or
// scripts/with_test_postgres.sh, named by CORVANE_TEST_POSTGRES), prepared
// like a Supabase project's database: the API roles, auth.users and
// auth.uid(). Each instance owns its own database and drops it when it goes,
// so tests running in parallel never see each other's data. The server
// doubles run the SQL they receive on it; tests set up and check rows with it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::doubles {

class PostgresDatabase {
 public:
  struct Outcome {
    bool ok = false;
    // Rows of the last statement: objects of column name → value (bool,
    // number for integer, numeric and float columns, parsed JSON for json
    // and jsonb, null for NULL, the text form for everything else).
    nlohmann::json rows = nlohmann::json::array();
    std::string sqlstate;  // on error: the five-character code
    std::string message;   // on error: the primary message
  };

  // Throws std::runtime_error when CORVANE_TEST_POSTGRES is unset or the
  // server cannot be reached or prepared.
  PostgresDatabase();
  ~PostgresDatabase();
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  // One SQL text (one or more statements) as the database owner. Each call
  // starts from a clean session: a transaction left open or failed is rolled
  // back and session settings (role, set_config) are discarded afterwards, as
  // separate HTTP requests to the real endpoints would be.
  Outcome run(const std::string& sql);
  // run() for set-up and checks: the rows, or std::runtime_error with the
  // code and message.
  nlohmann::json query(const std::string& sql);

  std::string name() const { return name_; }

 private:
  struct Connection;
  std::string name_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace corvane::doubles

/*
 * Tests PostgresDatabase against a PostgreSQL server chosen through the CORVANE_TEST_POSTGRES
 * variable. When no server is reachable, construction must fail with a message that names the
 * helper script. Other tests cover how column types map to JSON and that query returns the last
 * statement's rows and throws on error, while run reports errors in its outcome. They also check
 * that every call starts from a fresh session, and that each instance gets its own database with
 * the expected roles and auth schema, dropped when it is destroyed.
 */
#include "postgres_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace corvane::doubles {
namespace {

using nlohmann::json;

// Sets or clears CORVANE_TEST_POSTGRES for one test and puts it back after.
class ScopedVariable {
 public:
  // Saves any previous value before changing it. A nullptr unsets the variable, while an empty
  // string sets it to empty, which is a separate case.
  explicit ScopedVariable(const char* value) {
    if (const char* old = std::getenv("CORVANE_TEST_POSTGRES")) old_ = old;
    if (value == nullptr) {
      ::unsetenv("CORVANE_TEST_POSTGRES");
    } else {
      ::setenv("CORVANE_TEST_POSTGRES", value, 1);
    }
  }
  // Restores the saved value, or unsets the variable when none existed before.
  ~ScopedVariable() {
    if (old_) {
      ::setenv("CORVANE_TEST_POSTGRES", old_->c_str(), 1);
    } else {
      ::unsetenv("CORVANE_TEST_POSTGRES");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Returns the exception text, or "<constructed>" when construction succeeds, so the expectation
// fails while still showing what happened.
std::string construction_error() {
  try {
    PostgresDatabase database;
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "<constructed>";
}

TEST(PostgresDatabase, WithoutAReachableServerConstructionFailsNamingTheScript) {
  // Covers three ways of having no usable server: the variable unset, set to empty, or pointing at
  // a socket folder that does not exist.
  for (const char* value : {static_cast<const char*>(nullptr), "",
                            "host=/nonexistent-corvane-socket-folder port=5432 user=postgres dbname=postgres"}) {
    ScopedVariable variable(value);
    const std::string error = construction_error();
    EXPECT_NE(error.find("scripts/with_test_postgres.sh"), std::string::npos) << error;
  }
}

TEST(PostgresDatabase, ValuesMapToJsonByColumnType) {
  PostgresDatabase database;
  const auto rows = database.query(
      "select true as yes, false as no, 7::int2 as small, -42 as int4, 9007199254740993::int8 as big, "
      "1.50::numeric as decimal, 0.25::float8 as float, 'NaN'::float8 as nan, "
      "'{\"a\": [1, null]}'::json as json, '{\"b\": true}'::jsonb as jsonb, null::int as nothing, "
      "'it''s' as text, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid as id, array['x', 'y z']::text[] as list, "
      "'2025-06-01 12:00:00+00'::timestamptz at time zone 'UTC' as at");
  ASSERT_EQ(rows.size(), 1u);
  // An int8 stays an exact integer. numeric and float8 become JSON numbers, while NaN becomes the
  // string "NaN". json and jsonb are embedded as objects, and a text array stays in its Postgres
  // text form. A timestamp without zone comes back as text.
  const json expected = {{"yes", true},
                         {"no", false},
                         {"small", 7},
                         {"int4", -42},
                         {"big", 9007199254740993LL},
                         {"decimal", 1.5},
                         {"float", 0.25},
                         {"nan", "NaN"},
                         {"json", {{"a", {1, nullptr}}}},
                         {"jsonb", {{"b", true}}},
                         {"nothing", nullptr},
                         {"text", "it's"},
                         {"id", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
                         {"list", "{x,\"y z\"}"},
                         {"at", "2025-06-01 12:00:00"}};
  EXPECT_EQ(rows[0], expected);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the value must stay an
  // integer to compare equal.
  EXPECT_TRUE(rows[0]["big"].is_number_integer());
}

TEST(PostgresDatabase, SeveralStatementsAnswerTheRowsOfTheLast) {
  PostgresDatabase database;
  EXPECT_EQ(database.query("create table t (x int); insert into t values (2), (1); select x from t order by x;"),
            json::parse(R"([{"x": 1}, {"x": 2}])"));
  // The last statement is the delete, which returns no rows, so the earlier select's rows are
  // dropped.
  EXPECT_EQ(database.query("select x from t; delete from t;"), json::array());
  // An empty script gives an empty array rather than an error.
  EXPECT_EQ(database.query(""), json::array());
}

TEST(PostgresDatabase, ErrorsCarryTheCodeAndThePrimaryMessage) {
  PostgresDatabase database;
  struct Case {
    const char* sql;
    const char* sqlstate;
    const char* message;
  };
  const Case cases[] = {
      {"select 1 / 0", "22012", "division by zero"},
      {"select * from missing_table", "42P01", "relation \"missing_table\" does not exist"},
      {"select 1; do $$ begin raise exception using errcode = '22023', message = 'setup is finished'; end $$;", "22023",
       "setup is finished"},
      {"selec 1", "42601", "syntax error at or near \"selec\""},
  };
  for (const auto& c : cases) {
    const auto outcome = database.run(c.sql);
    EXPECT_FALSE(outcome.ok) << c.sql;
    EXPECT_EQ(outcome.sqlstate, c.sqlstate) << c.sql;
    EXPECT_EQ(outcome.message, c.message) << c.sql;
    EXPECT_EQ(outcome.rows, json::array()) << c.sql;
  }
  // query throws where run reports the same error in its outcome.
  EXPECT_THROW(database.query("select 1 / 0"), std::runtime_error);
}

TEST(PostgresDatabase, EveryCallStartsFromACleanSession) {
  PostgresDatabase database;
  // An explicit transaction left failed, a role and a claim set for the session.
  EXPECT_FALSE(database.run("begin; select 1 / 0;").ok);
  EXPECT_TRUE(database.run("begin; create table kept_open (x int);").ok);
  EXPECT_EQ(database.query("select set_config('request.jwt.claim.sub', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', false); "
                           "set role authenticated; select auth.uid()::text as uid, current_user as who;"),
            json::parse(R"([{"uid": "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "who": "authenticated"}])"));
  // After the previous call the role is back to postgres, the claim that auth.uid() read is
  // cleared, and the uncommitted table is gone.
  EXPECT_EQ(database.query("select auth.uid() as uid, current_user as who, to_regclass('kept_open') is null as gone;"),
            json::parse(R"([{"uid": null, "who": "postgres", "gone": true}])"));
}

TEST(PostgresDatabase, EachInstanceHasItsOwnSupabaseLikeDatabaseDroppedAtTheEnd) {
  // keeper stays open so that pg_database can still be queried after the inner instances are
  // destroyed.
  PostgresDatabase keeper;
  std::string name;
  {
    PostgresDatabase first;
    PostgresDatabase second;
    name = first.name();
    EXPECT_NE(first.name(), second.name());
    first.query("create table only_here (x int);");
    EXPECT_EQ(second.query("select to_regclass('only_here') is null as absent;")[0]["absent"], true);
    EXPECT_EQ(first.query("select current_database() as db;")[0]["db"], first.name());

    EXPECT_EQ(first.query("select string_agg(rolname, ',' order by rolname) as roles from pg_roles where rolname in "
                          "('anon', 'authenticated', 'service_role', 'supabase_auth_admin');")[0]["roles"],
              "anon,authenticated,service_role,supabase_auth_admin");
    const auto user = first.query("insert into auth.users (email) values ('a@example.com') returning id::text, "
                                  "raw_app_meta_data, created_at is not null as stamped;");
    // A 36-character text id shows the row got a generated UUID although none was inserted.
    EXPECT_EQ(user[0]["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(user[0]["raw_app_meta_data"], json::object());
    EXPECT_EQ(user[0]["stamped"], true);
    // The anon role may use the auth schema but may not select from auth.users.
    EXPECT_EQ(first.query("set role anon; select has_schema_privilege('auth', 'usage') as auth_usage, "
                          "has_table_privilege('auth.users', 'select') as reads_users;"),
              json::parse(R"([{"auth_usage": true, "reads_users": false}])"));
  }
  // After first went out of scope, its database no longer appears in pg_database.
  EXPECT_EQ(keeper.query("select count(*) as n from pg_database where datname = '" + name + "';")[0]["n"], 0);
}

}  // namespace
}  // namespace corvane::doubles

// The access tables (`casbin_rule`, `permissions`, `users`) of the real
// schema, made by the built-in migrations.
#pragma once

#include "internal/database/database.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::testing {

inline Status CreateAccessTables(db::Database& db) { return MigrateUp(db.path()); }

}  // namespace quelmar::testing

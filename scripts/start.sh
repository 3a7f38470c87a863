#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: installs the dependencies,
# builds, creates (or brings up to date) the database and starts the server.
#
# The deployment settings below are DEMONSTRATION VALUES, set here in the
# open so that a first run works as it stands. Change them before real use
# (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh quelmar

export QUELMAR_ADMIN_PASSWORD="${QUELMAR_ADMIN_PASSWORD:-demo-admin-password}"
export QUELMAR_JWT_SECRET="${QUELMAR_JWT_SECRET:-demo-jwt-secret-change-me}"
# MD5 of "demo-settings-password"
export QUELMAR_SETTINGS_PASSWORD_MD5="${QUELMAR_SETTINGS_PASSWORD_MD5:-$(printf %s demo-settings-password | md5sum | cut -d' ' -f1)}"

./build/quelmar migrate up
sqlite3 build/default-inventory-db.sqlite3 "SELECT 'schema version ' || version || ', dirty ' || CASE dirty WHEN 1 THEN 'true' ELSE 'false' END FROM schema_migrations"
if ./build/quelmar server --help >/dev/null 2>&1; then
  exec ./build/quelmar server
fi

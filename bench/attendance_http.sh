#!/usr/bin/env bash
# The attendance routes under load on the real server: 200 users with pay
# settings and last month's punches (four a day), sessions and summaries;
# then, at 1, 8 and 64 connections, check-ins of random users, the events
# list (the first page, newest first), and the device sync and session
# rebuild requests (of last month's days; the server's workers run them
# meanwhile, the sync against a clock that refuses). Prints each run's
# requests, errors and p50/p95/p99/max.
#
#   bench/attendance_http.sh [path/to/quelmar [seconds per run]]
#
# Needs the sqlite3 shell, python3 and the built load client
# (cmake --build build --target load_client).
set -euo pipefail
bin=$(realpath "${1:-build/quelmar}")
secs=${2:-10}
client=$(dirname "$bin")/load_client

dir=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cd "$dir"
printf 'all:\n  migration:\n    defaultDbNamePath: db.sqlite3\n    defaultFolder: migrations\n  server:\n    port: %s\n    host: 127.0.0.1\n  log:\n    level: 1\n' "$port" > config.yml
export QUELMAR_ADMIN_PASSWORD=bench-admin-password QUELMAR_JWT_SECRET=bench-jwt-secret TZ=Asia/Karachi
"$bin" migrate up > migrate.log 2>&1
sqlite3 db.sqlite3 > /dev/null <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 201)
INSERT INTO users (id, username, password, full_name) SELECT i, 'user' || i, '', 'User ' || i FROM n;
INSERT INTO user_settings (user_id, hourly_rate, max_daily_hours, allow_overtime, overtime_rate, weekly_off_days)
  SELECT id, 100, 8, 1, 150, '["Sunday"]' FROM users WHERE id >= 2;
CREATE TEMP TABLE days AS
  WITH RECURSIVE d(day) AS (SELECT date('now', 'localtime', 'start of month', '-1 month')
                            UNION ALL SELECT date(day, '+1 day') FROM d
                            WHERE day < date('now', 'localtime', 'start of month', '-1 day'))
  SELECT day FROM d;
INSERT INTO attendance_events (user_id, event_time, source, created_at)
  SELECT u.id, days.day || ' ' || p.t || '+05:00', 'device_sync', days.day || ' 20:00:00+00:00'
  FROM users u, days, (SELECT '09:00:00' AS t UNION ALL SELECT '13:00:00' UNION ALL SELECT '14:00:00'
                       UNION ALL SELECT '18:00:00') p
  WHERE u.id >= 2 ORDER BY days.day, u.id, p.t;
INSERT INTO attendance_sessions (user_id, work_date, entry_time, exit_time, status)
  SELECT u.id, days.day, days.day || ' ' || s.entry || '+05:00', days.day || ' ' || s.exit || '+05:00', 'completed'
  FROM users u, days, (SELECT '09:00:00' AS entry, '13:00:00' AS exit UNION ALL SELECT '14:00:00', '18:00:00') s
  WHERE u.id >= 2;
INSERT INTO attendance_daily_summary (user_id, username, full_name, work_date, total_sessions, completed_sessions,
                                      total_worked_hours, total_daily_pay)
  SELECT u.id, u.username, u.full_name, days.day, 2, 2, 8, 800 FROM users u, days WHERE u.id >= 2;
INSERT INTO attendance_devices (name, ip_address, port) VALUES ('Refuses', '127.0.0.1', 1);
SQL
first=$(sqlite3 db.sqlite3 "SELECT date('now', 'localtime', 'start of month', '-1 month')")
month=${first:0:7}

"$bin" server > server.out 2> server.err < /dev/null &
server=$!
for _ in $(seq 1 100); do curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/nope" && break; sleep 0.2; done
token=$(curl -s -X POST -H 'Content-Type: application/json' \
  -d "{\"username\":\"admin\",\"password\":\"$QUELMAR_ADMIN_PASSWORD\"}" "http://127.0.0.1:$port/user/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
echo "$(sqlite3 db.sqlite3 'SELECT COUNT(*) FROM attendance_events') events, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

run() {
  for c in ${conns:-1 8 64}; do "$client" run --port "$port" --token "$token" -c "$c" -d "$secs" "$@"; done
}
run 'active|GET|/attendance/active-sessions'
run 'checkin|POST|/attendance/check-in||{"user_id":{rand:2:201}}'
run 'events|GET|/attendance/events'
run 'events_user|GET|/attendance/events?filter[user_id]={rand:2:201}&page[limit]=50'
run "sync|POST|/attendance/devices/sync||{\"start_date\":\"$month-{pick:01,05,10}\",\"end_date\":\"$month-12\"}"
run "rebuild|POST|/attendance/sessions/rebuild||{\"start_date\":\"$month-{pick:01,05,10}\",\"end_date\":\"$month-12\"}"
echo "tasks: $(sqlite3 db.sqlite3 "SELECT task_type || ' ' || status || ' ' || COUNT(*) FROM tasks GROUP BY task_type, status" | tr '\n' ';')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

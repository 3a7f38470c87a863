#!/usr/bin/env bash
# The profit-and-loss report and the dashboard summary over two years of
# daily trade (bench/pnl_seed.sql: 250,000 orders with 1,000,000 lines,
# returns on 9 days in 10, 3 expenses a day): GET /pnl (a page of 20 newest
# first, sorted by net_profit, one month), GET /summary (one month, two
# years) at 1, 8 and 64 connections, then the download of every day, and a
# check that /pnl answers what the view holds, rounded as the database
# rounds. Prints each route's requests, errors and p50/p95/p99/max.
#
#   bench/pnl_summary.sh [path/to/quelmar [seconds per run]]
#
# Needs the sqlite3 shell, python3, curl and the built load client
# (cmake --build build --target load_client).
set -euo pipefail
bin=$(realpath "${1:-build/quelmar}")
secs=${2:-6}
client=$(dirname "$bin")/load_client
seed=$(realpath "$(dirname "$0")/pnl_seed.sql")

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
export QUELMAR_ADMIN_PASSWORD=bench-admin-password QUELMAR_JWT_SECRET=bench-jwt-secret
"$bin" migrate up > migrate.log 2>&1
sqlite3 db.sqlite3 "UPDATE settings SET timezone = 'UTC'"
sqlite3 db.sqlite3 < "$seed" > /dev/null

"$bin" server > server.out 2> server.err < /dev/null &
server=$!
for _ in $(seq 1 100); do curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/nope" && break; sleep 0.2; done
grep -o 'P&L view generated successfully' server.err || { echo "no view:"; cat server.err; exit 1; }
token=$(curl -s -X POST -H 'Content-Type: application/json' \
  -d "{\"username\":\"admin\",\"password\":\"$QUELMAR_ADMIN_PASSWORD\"}" "http://127.0.0.1:$port/user/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
auth="Authorization: Bearer $token"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The report and the summary run apart: a report request evaluates the view
# over every order line, and would otherwise set the summary's pace.
pnl_routes=(
  'pnl_page|GET|/pnl'
  'pnl_net_profit|GET|/pnl?sort[order_by]=net_profit'
  'pnl_month|GET|/pnl?filter[date_from]=2024-06-01&filter[date_to]=2024-06-30'
)
summary_routes=(
  'summary_month|GET|/summary?filter[date_from]=2024-06-01T00:00:00Z&filter[date_to]=2024-06-30T00:00:00Z'
  'summary_2y|GET|/summary?filter[date_from]=2023-01-01T00:00:00Z&filter[date_to]=2024-12-31T00:00:00Z'
)
# The server start works out every day once; a reading then takes the kept
# rows, and the first one after a change works out the changed days again.
echo "== first readings (the kept rows, no answer kept yet)"
for path in '/pnl' '/pnl?sort[order_by]=net_profit' '/pnl?filter[date_from]=2024-06-01&filter[date_to]=2024-06-30'; do
  curl -g -s -o /dev/null -H "$auth" -w "GET $path: %{http_code} in %{time_total} s\n" "http://127.0.0.1:$port$path"
done
echo "== an expense added on another day, then the default page (the changed days worked out again)"
for day in 03 09 14 19 24 28; do
  sqlite3 -cmd ".timeout 5000" db.sqlite3 "INSERT INTO expenses (user_id, category_id, amount, type, note, date)
    VALUES (1, 1, 10, 'Rent', 'bench', '2024-05-$day 12:00:00+00:00')"
  curl -g -s -o /dev/null -H "$auth" -w "GET /pnl after a change on 2024-05-$day: %{http_code} in %{time_total} s\n" \
    "http://127.0.0.1:$port/pnl"
done
for set in pnl_routes summary_routes; do
  declare -n routes=$set
  for c in 1 8 64; do
    echo "== $set, $c connection(s), $secs s"
    "$client" run --port "$port" --token "$token" -c "$c" -d "$secs" "${routes[@]}"
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done

echo "== download of every day"
for _ in 1 2 3; do
  curl -s -o download.csv -H "$auth" -w 'GET /pnl/download: %{http_code} %{size_download} bytes in %{time_total} s\n' \
    "http://127.0.0.1:$port/pnl/download"
done
echo "lines: $(wc -l < download.csv)"

echo "== /pnl against the view"
curl -g -s -H "$auth" "http://127.0.0.1:$port/pnl?page[limit]=0" > pnl.json
sqlite3 -cmd ".timeout 5000" -json db.sqlite3 "SELECT report_date, ROUND(total_sales, 3) AS total_sales, ROUND(total_cogs, 3) AS total_cogs,
  total_orders, ROUND(total_returns, 3) AS total_returns, ROUND(total_expenses, 3) AS total_expenses,
  ROUND(net_profit, 3) AS net_profit, ROUND(net_profit_margin_percent, 3) AS net_profit_margin_percent
  FROM daily_pnl ORDER BY report_date DESC" > view.json
python3 - <<'PY'
import json
rows = json.load(open("pnl.json"))["rows"]
view = json.load(open("view.json"))
keys = [k for k in view[0] if k != "report_date"]
diff = [v["report_date"] for r, v in zip(rows, view) if r["report_date"] != v["report_date"] or any(r[k] != v[k] for k in keys)]
print(f"days: {len(rows)} answered, {len(view)} in the view; differing: {len(diff)} {diff[:5]}")
PY

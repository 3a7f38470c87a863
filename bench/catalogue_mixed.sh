#!/usr/bin/env bash
# The catalogue under a busy shop's load: 64 clients for 40 s on a fresh
# 5,000-product file, each taking in turn the product list (newest first and
# by quantity), warehouses, adjustments, users, settings, options,
# permissions, the CSV download, product creation and update, adjustment
# posts, check-ins, the attendance events and the device sync and session
# rebuild requests (and the search, with --search; sales and returns of
# 20,000 seeded sales, with --sales); and, over 200 suppliers with 200,000
# ledger rows, the supplier list (newest first and by balance), supplier
# creation and update, the ledger (all and one supplier's), payments against
# purchases, the purchase list and purchases of 5 lines with a payment,
# purchase corrections (a line's cost and a payment) and deletions (of
# 100,000 extra purchases seeded for them, ids 7000000<n>), and one
# supplier's statement of about 200 rows as CSV and as PDF; the expense list
# and expense posts; and the daily profit and loss and the dashboard
# summary. Prints the server's processor time at rest before the load, each
# route's requests, errors and p50/p95/p99/max, the server's processor time
# during the run, then how fast GET /nope answers right after it, and the
# server's resident size before the load and 3 s and 10 s after it. --wal switches the file to WAL before the server starts;
# SERVER_PRELOAD=/path/to/allocator.so runs the server with another
# allocator, for comparing.
#
#   bench/catalogue_mixed.sh [--search] [--sales] [--wal] [path/to/quelmar [seconds]]
#
# Needs the sqlite3 shell, python3 and the built load client
# (cmake --build build --target load_client).
set -euo pipefail
search=""
sales=""
wal=""
while [ "${1:-}" != "${1#--}" ]; do
  case "$1" in
    --search) search=1 ;;
    --sales) sales=1 ;;
    --wal) wal=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bin=$(realpath "${1:-build/quelmar}")
secs=${2:-40}
client=$(dirname "$bin")/load_client
seed=$(realpath "$(dirname "$0")/catalogue_seed.sql")
supplier_seed=$(realpath "$(dirname "$0")/supplier_seed.sql")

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
sqlite3 db.sqlite3 < "$seed" > /dev/null
sqlite3 db.sqlite3 < "$supplier_seed" > /dev/null
# Purchases for the deletions: DELETE /purchase/7000000{seq} finds a live one
# for every number the run hands out.
sqlite3 db.sqlite3 > /dev/null <<'SQL'
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO purchases (id, supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost, status, date,
  vat, created_at, updated_at)
SELECT CAST('7000000' || i AS INTEGER), 2 + i % 200, 1, 'purchase', 'DEL-' || i, 100, 0, 'completed',
  '2024-01-01 00:00:00+00:00', 0, '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00' FROM n;
INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, warehouse_id, created_at, updated_at)
SELECT id, 1 + id % 5000, 1, 10, 1, created_at, updated_at FROM purchases WHERE invoice_reference LIKE 'DEL-%';
INSERT INTO supplier_accounts (supplier_id, transaction_type, reference_type, reference_id, amount, payment_method,
  description, date, created_at, updated_at)
SELECT supplier_id, 'purchase', 'purchase', id, invoice_amount, '', '', date, created_at, updated_at FROM purchases
  WHERE invoice_reference LIKE 'DEL-%';
COMMIT;
SQL
if [ -n "$sales" ]; then
  # Sales to return from: three lines of 1,000 each, products 1 to 3.
  sqlite3 db.sqlite3 > /dev/null <<'SQL'
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO sales_orders (id, order_total, total_with_discount, discount, paid_by_customer, customer_id, status,
  payment_status, date, vat_value, user_id, salesperson_id, created_at, updated_at)
SELECT i, 75000, 75000, 0, 75000, 1, 'done', 'paid', '2025-01-01 10:00:00+00:00', 0, 1, 1,
  '2025-01-01 10:00:00+00:00', '2025-01-01 10:00:00+00:00' FROM n;
INSERT INTO sales_order_items (order_id, product_id, qty, unit_price, item_discount, cost_price_at_sale, option_id,
  option_name, option_value_id, option_value)
SELECT o.id, p.id, 1000, 25, 0, 0, 0, '', 0, '' FROM sales_orders o, (SELECT id FROM products WHERE id <= 3) p;
COMMIT;
SQL
fi
if [ -n "$wal" ]; then sqlite3 db.sqlite3 'PRAGMA journal_mode=WAL' > /dev/null; fi

env ${SERVER_PRELOAD:+LD_PRELOAD=$SERVER_PRELOAD} "$bin" server > server.out 2> server.err < /dev/null &
server=$!
for _ in $(seq 1 100); do curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/nope" && break; sleep 0.2; done
token=$(curl -s -X POST -H 'Content-Type: application/json' \
  -d "{\"username\":\"admin\",\"password\":\"$QUELMAR_ADMIN_PASSWORD\"}" "http://127.0.0.1:$port/user/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')

adjust='{"warehouse":{"id":1},"user":{"id":1},"reason":"count","type":"correction","reference_note":"bench","items":[{"product_id":{rand:1:5000},"qty":1,"reason_detail":"found"}]}'
line='{"product_id":{rand:1:5000},"qty":{rand:1:20},"cost_price":12.5,"warehouse_id":{rand:1:3}}'
purchase='{"type":"purchase","invoice_reference":"BENCH-{seq}","invoice_amount":500,"shipping_cost":5,"supplier":{"id":{rand:2:201}},"user":{"id":1},"items":['"$line,$line,$line,$line,$line"'],"payments":[{"method":"cash","amount":100,"description":"bench"}]}'
routes=(
  'list|GET|/product?page[limit]=20&page[number]={rand:1:50}'
  'list_qty|GET|/product?page[limit]=20&page[number]={rand:1:50}&sort[order_by]=qty'
  'warehouses|GET|/warehouse'
  'adjustments|GET|/inventory-adjustment'
  'users|GET|/user'
  'settings|GET|/settings'
  'options|GET|/options'
  'permissions|GET|/permission'
  'csv|GET|/product/download'
  'create|POST|/product||{"name":"Bench {seq}","base_price":12.5}'
  'update|PUT|/product/{rand:1:5000}||{"base_price":{rand:1:999}}'
  "adjust|POST|/inventory-adjustment||$adjust"
  'suppliers|GET|/supplier?page[limit]=20&page[number]={rand:1:10}'
  'suppliers_balance|GET|/supplier?sort[order_by]=total_balance&page[limit]=20&page[number]={rand:1:10}'
  'supplier_new|POST|/supplier||{"name":"Bench {seq}","code":"B-{seq}","email":"b{seq}@bench.pk","phone":"b-{seq}"}'
  'supplier_edit|PUT|/supplier/{rand:2:201}||{"address":"Street {rand:1:99}"}'
  'ledger|GET|/supplier-account?page[limit]=20&page[number]={rand:1:50}'
  'ledger_supplier|GET|/supplier-account?filter[supplier_id]={rand:2:201}&page[limit]=20'
  'supplier_pay|POST|/supplier-account||{"supplier_id":2,"transaction_type":"payment","amount":1.5,"reference_type":"purchase","reference_id":{rand:1:25}}'
  'purchases|GET|/purchase?page[limit]=20&page[number]={rand:1:50}'
  "purchase_new|POST|/purchase||$purchase"
  'purchase_edit|PUT|/purchase/{rand:1:5000}||{"items":[{"id":{rand:1:100000},"cost_price":{rand:1:50}}],"payments":[{"method":"cash","amount":1}]}'
  'purchase_del|DELETE|/purchase/7000000{seq}'
  'expenses|GET|/expense?page[limit]=50&page[number]={rand:1:5}'
  'expense_add|POST|/expense||{"amount":{rand:1:5000},"category_id":{rand:1:8},"note":"bench {seq}"}'
  'statement_csv|GET|/supplier-account/download?filter[supplier_id]={rand:2:201}&filter[date_from]=2023-06-01&filter[date_to]=2023-10-25'
  'statement_pdf|GET|/supplier-account/download?filter[supplier_id]={rand:2:201}&filter[date_from]=2023-06-01&filter[date_to]=2023-10-25&format=pdf'
  'pnl|GET|/pnl?sort[order_by]=net_profit'
  'summary|GET|/summary?filter[date_from]=2025-01-01T00:00:00Z&filter[date_to]=2025-12-31T00:00:00Z'
  'checkin|POST|/attendance/check-in||{"user_id":1}'
  'events|GET|/attendance/events'
  'sync|POST|/attendance/devices/sync||{"start_date":"2025-01-0{rand:1:3}","end_date":"2025-01-03"}'
  'rebuild|POST|/attendance/sessions/rebuild||{"start_date":"2025-01-0{rand:1:3}","end_date":"2025-01-03"}'
)
if [ -n "$search" ]; then
  routes+=('search|GET|/product?filter[search]={pick:tea,milk,olpers%20milk,chocolte,biscuits,nestle%20gold}&page[limit]=20')
fi
if [ -n "$sales" ]; then
  line='{"product_id":{rand:1:5000},"qty":1,"price":9999,"item_discount":0}'
  routes+=(
    "sale|POST|/sales-order||{\"customer_id\":1,\"items\":[$line,$line,$line],\"payments\":[{\"method\":\"cash\",\"amount\":29997}]}"
    'return|POST|/sales-return||{"order_id":{rand:1:20000},"reason":"bench","deduction_amount":0,"credit_reduction_amount":0,"items":[{"product_id":1,"qty":1,"price":25},{"product_id":2,"qty":1,"price":25},{"product_id":3,"qty":1,"price":25}]}'
  )
fi
# The first list builds the valuation and the search index.
curl -g -s -o /dev/null -m 60 -H "Authorization: Bearer $token" "http://127.0.0.1:$port/product?page[limit]=20"
rss() { awk '/VmRSS|RssAnon|RssFile/ {printf "%s %.1f MB ", $1, $2 / 1024}' "/proc/$server/status"; }
cpu() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
rest_before=$(cpu)
sleep 2
awk -v a="$rest_before" -v b="$(cpu)" -v t="$(getconf CLK_TCK)" \
  'BEGIN { printf "server processor time at rest, over 2 s before the load: %.2f s\n", (b - a) / t }'
echo "server resident size before the load: $(rss)"
cpu_before=$(cpu)
"$client" run --port "$port" --token "$token" -c 64 -d "$secs" "${routes[@]}"
awk -v a="$cpu_before" -v b="$(cpu)" -v t="$(getconf CLK_TCK)" -v s="$secs" \
  'BEGIN { printf "server processor time during the run: %.1f s, %.2f cores\n", (b - a) / t, (b - a) / t / s }'
curl -s -o /dev/null -m 10 -w 'GET /nope right after: %{http_code} in %{time_total} s\n' "http://127.0.0.1:$port/nope" || true
sleep 3
echo "server resident size 3 s after the load: $(rss)"
sleep 7
echo "server resident size 10 s after the load: $(rss)"

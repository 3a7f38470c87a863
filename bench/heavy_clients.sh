#!/usr/bin/env bash
# Hostile and heavy clients against a built server on a fresh file holding
# 100,000 products (a download of about 12 MB): the idle/slow/large-body run,
# then 100 downloads that are never read, then four 250 MB uploads at once
# (bench/hostile_client_bench.cpp says what each checks).
#
#   bench/heavy_clients.sh [path/to/quelmar]
#
# Needs the sqlite3 shell, python3, curl and the built benchmark
# (cmake --build build --target hostile_client_bench).
set -euo pipefail
bin=$(realpath "${1:-build/quelmar}")
bench=$(dirname "$bin")/hostile_client_bench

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
sqlite3 db.sqlite3 <<'SQL'
INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Main store', 'a', 1), (2, 'Shop front', 'b', 2);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO products (id, name, sku_code, barcode, base_price, si_unit, box_qty, box_unit)
  SELECT i, 'Product number ' || i || ' of the bench', 'SKU-' || i, '200' || printf('%010d', i), (i % 997) / 3.0,
         'pcs', 12, 'box' FROM n;
INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) SELECT 1, id, id % 50 FROM products;
INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) SELECT 2, id, id % 7 FROM products WHERE id % 2 = 0;
SQL

"$bin" server > server.out 2> server.err < /dev/null &
server=$!
for _ in $(seq 1 100); do curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/nope" && break; sleep 0.2; done
token=$(curl -s -X POST -H 'Content-Type: application/json' \
  -d "{\"username\":\"admin\",\"password\":\"$QUELMAR_ADMIN_PASSWORD\"}" "http://127.0.0.1:$port/user/login" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
size=$(curl -s -m 120 -o download.csv -w '%{size_download}' -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$port/product/download")
echo "the download holds $size bytes"
status=0
"$bench" "$port" "$server" bench-jwt-secret || status=1
"$bench" "$port" "$server" bench-jwt-secret download || status=1
"$bench" "$port" "$server" bench-jwt-secret upload || status=1
exit $status

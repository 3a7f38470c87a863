#!/usr/bin/env python3
"""A shop whose power fails at the worst moments.

Four clients post sales (a new phone or an existing customer, partly paid),
added payments, returns and inventory adjustments against the real server
while it is killed with SIGKILL and started again, KILLS times (bounded also
by --max-seconds). Then the server runs until every task has ended, stops,
and the file is checked:

  - every acknowledged document is stored once, and no more documents are
    stored than were acknowledged or left without an answer (a refused
    request stores nothing);
  - every task completed;
  - per warehouse and product: stock = seeded stock + journal, and the
    journal holds exactly adjustments - sales + returns of the documents;
  - a return puts its goods back where its order's sale took them from;
  - returned <= sold per order and product;
  - one credit row per sale left partly unpaid, none for one paid in full;
  - integrity_check is ok.

Prints the figures and each violation; exits 1 when there is any.

  bench/kill_loop.py [--bin build/quelmar] [--kills 300] [--seed 1] [--max-seconds 2400] [--drain-seconds 1800]
                     [--wal]

--wal switches the file to WAL before the server first starts.

Each life of the server lasts 0.3 to 2.5 s (its workers take their first
tasks a second after the start, so a kill often cuts a running task off);
the clients pause 50 ms between requests.
"""
import argparse
import json
import os
import random
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

WAREHOUSES = [(1, 3), (2, 1), (3, 2)]  # id, priority: 2 is taken from first, then 3, then 1
PRODUCTS = 20
CUSTOMERS = 5


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    def __init__(self, binary, folder, port, env):
        self.binary, self.folder, self.port, self.env = binary, folder, port, env
        self.proc = None
        self.log = open(os.path.join(folder, "server.log"), "ab")

    def start(self):
        self.proc = subprocess.Popen([self.binary, "server"], cwd=self.folder, env=self.env, stdout=self.log,
                                     stderr=self.log, stdin=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    raise RuntimeError("server ended at start")
                time.sleep(0.02)
        raise RuntimeError("server did not start")

    def kill(self, sig=signal.SIGKILL):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=60)
        self.proc = None


class Shop:
    """What the clients sent and what the server said."""

    def __init__(self, port, token, rng):
        self.base = f"http://127.0.0.1:{port}"
        self.token = token
        self.lock = threading.Lock()
        self.rng = rng
        self.acked = {"sale": {}, "return": {}, "adjustment": {}, "payment": []}
        self.unknown = {"sale": 0, "return": 0, "adjustment": 0, "payment": 0}
        self.refused = {"sale": 0, "return": 0, "adjustment": 0, "payment": 0}
        self.phone = 0

    def call(self, method, path, body):
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode(), method=method,
                                         headers={"Authorization": "Bearer " + self.token,
                                                  "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, json.loads(answer.read() or b"null")
        except urllib.error.HTTPError as refused:
            return refused.code, None
        except urllib.error.URLError as failed:
            if isinstance(failed.reason, ConnectionRefusedError):
                return -1, None  # never sent: the server is down
            return None, None
        except Exception:  # the server was killed under the request: no answer
            return None, None

    def record(self, kind, status, answer, doc):
        with self.lock:
            if status == -1:
                return
            if status is None:
                self.unknown[kind] += 1
            elif status in (200, 201) and isinstance(answer, dict) and "id" in answer:
                if kind == "payment":
                    self.acked[kind].append(doc)
                else:
                    self.acked[kind][answer["id"]] = doc
            else:
                self.refused[kind] += 1

    def one(self, rng):
        kind = rng.choices(["sale", "payment", "return", "adjustment"], [5, 2, 2, 1])[0]
        with self.lock:
            sales = list(self.acked["sale"].items())
        if kind in ("payment", "return") and not sales:
            kind = "sale"
        if kind == "sale":
            items = []
            for product in rng.sample(range(1, PRODUCTS + 1), rng.randint(1, 3)):
                items.append({"product_id": product, "qty": rng.randint(1, 4), "price": 10, "item_discount": 0})
            total = sum(i["qty"] * i["price"] for i in items)
            paid = rng.choice([total, total, total // 2, 0, 1])
            body = {"items": items, "payments": [{"method": "cash", "amount": paid}] if paid else []}
            if rng.random() < 0.3:
                with self.lock:
                    self.phone += 1
                    body["customer_phone"] = f"0300{os.getpid() % 1000:03d}{self.phone:05d}"
            else:
                body["customer_id"] = rng.randint(1, CUSTOMERS)
            status, answer = self.call("POST", "/sales-order", body)
            self.record("sale", status, answer, {"items": items, "total": total, "paid": paid})
        elif kind == "payment":
            order_id, _ = rng.choice(sales)
            status, answer = self.call("PUT", f"/sales-order/{order_id}",
                                       {"payments": [{"method": "cash", "amount": 1}]})
            self.record("payment", status, answer, order_id)
        elif kind == "return":
            order_id, order = rng.choice(sales)
            item = rng.choice(order["items"])
            body = {"order_id": order_id, "reason": "kill loop", "deduction_amount": 0,
                    "items": [{"product_id": item["product_id"], "qty": 1, "price": item["price"]}]}
            status, answer = self.call("POST", "/sales-return", body)
            self.record("return", status, answer, {"order_id": order_id, "product_id": item["product_id"]})
        else:
            warehouse = rng.choice([1, 2, 3])
            product = rng.randint(1, PRODUCTS)
            qty = rng.choice([-2, -1, 1, 3, 5])
            body = {"warehouse": {"id": warehouse}, "user": {"id": 1}, "reason": "count", "type": "correction",
                    "reference_note": "kill loop",
                    "items": [{"product_id": product, "qty": qty, "reason_detail": "counted"}]}
            status, answer = self.call("POST", "/inventory-adjustment", body)
            self.record("adjustment", status, answer, {"warehouse": warehouse, "product": product, "qty": qty})


def login(port, password):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/user/login",
                                     data=json.dumps({"username": "admin", "password": password}).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())["token"]


def seed(db_path):
    db = sqlite3.connect(db_path)
    for wid, priority in WAREHOUSES:
        db.execute("INSERT OR REPLACE INTO warehouses (id, name, location, priority) VALUES (?, ?, 'here', ?)",
                   (wid, f"W{wid}", priority))
    for p in range(1, PRODUCTS + 1):
        db.execute("INSERT INTO products (id, name, base_price) VALUES (?, ?, 10)", (p, f"Product {p}"))
        db.execute("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (2, ?, 30)", (p,))
        db.execute("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (3, ?, 1000)", (p,))
        db.execute("INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, created_at) "
                   "VALUES (1, ?, 1, 6, '2025-01-01 00:00:00')", (p,))
    for c in range(1, CUSTOMERS + 1):
        db.execute("INSERT OR REPLACE INTO customers (id, name, phone) VALUES (?, ?, ?)", (c, f"Customer {c}", f"0311{c:07d}"))
    db.commit()
    seeded = {(w, p): q for w, p, q in db.execute("SELECT warehouse_id, product_id, quantity FROM warehouse_inventories")}
    db.close()
    return seeded


def check(db_path, shop, seeded):
    db = sqlite3.connect(db_path)
    q = lambda sql, *args: db.execute(sql, args).fetchall()
    violations = []

    def expect(condition, text):
        if not condition:
            violations.append(text)

    expect(q("PRAGMA integrity_check") == [("ok",)], "integrity_check is not ok")
    for kind, table in (("sale", "sales_orders"), ("return", "sales_returns"), ("adjustment", "inventory_adjustments")):
        stored = {row[0] for row in q(f"SELECT id FROM {table}")}
        acked = set(shop.acked[kind])
        missing = acked - stored
        expect(not missing, f"{len(missing)} acknowledged {kind}s are not stored: {sorted(missing)[:10]}")
        extra = len(stored - acked)
        expect(extra <= shop.unknown[kind],
               f"{extra} {kind}s stored without an acknowledgement, but only {shop.unknown[kind]} went unanswered")
    payments = q("SELECT COUNT(*) FROM sales_order_payments")[0][0]
    initial = sum(1 for order in shop.acked["sale"].values() if order["paid"])
    expect(payments >= initial + len(shop.acked["payment"]), "an acknowledged payment is not stored")

    open_tasks = q("SELECT id, task_type, reference_type, reference_id, status, error_message FROM tasks "
                   "WHERE status <> 'completed' AND deleted_at IS NULL")
    expect(not open_tasks, f"{len(open_tasks)} tasks did not complete: {open_tasks[:5]}")

    journal = {(w, p): s for w, p, s in q("SELECT warehouse_id, product_id, SUM(quantity) FROM "
                                             "warehouse_stock_movements GROUP BY 1, 2")}
    stock = {(w, p): s for w, p, s in q("SELECT warehouse_id, product_id, quantity FROM warehouse_inventories "
                                          "WHERE deleted_at IS NULL")}
    for key in set(journal) | set(stock) | set(seeded):
        want = seeded.get(key, 0) + journal.get(key, 0)
        expect(abs(stock.get(key, 0) - want) < 1e-6, f"stock of {key} is {stock.get(key, 0)}, journal says {want}")

    per_type = {(t, p): s for t, p, s in q("SELECT movement_type, product_id, SUM(quantity) FROM "
                                             "warehouse_stock_movements GROUP BY 1, 2")}
    sold = {p: s for p, s in q("SELECT product_id, SUM(qty) FROM sales_order_items GROUP BY 1")}
    returned = {p: s for p, s in q("SELECT product_id, SUM(qty) FROM sales_return_items GROUP BY 1")}
    for p in range(1, PRODUCTS + 1):
        expect(abs(per_type.get(("sale", p), 0) + sold.get(p, 0)) < 1e-6, f"product {p}: journal sales differ")
        expect(abs(per_type.get(("return", p), 0) - returned.get(p, 0)) < 1e-6, f"product {p}: journal returns differ")
    adjusted = {(w, p): s for w, p, s in q(
        "SELECT a.warehouse_id, i.product_id, SUM(i.qty) FROM inventory_adjustment_items i JOIN inventory_adjustments a "
        "ON a.id = i.adjustment_id GROUP BY 1, 2")}
    journal_adjusted = {(w, p): s for w, p, s in q(
        "SELECT warehouse_id, product_id, SUM(quantity) FROM warehouse_stock_movements WHERE movement_type = "
        "'adjustment' GROUP BY 1, 2")}
    for key in set(adjusted) | set(journal_adjusted):
        expect(abs(adjusted.get(key, 0) - journal_adjusted.get(key, 0)) < 1e-6, f"adjustments of {key} differ")

    misplaced = q(
        "SELECT r.id, r.warehouse_id, r.product_id FROM warehouse_stock_movements r JOIN sales_returns sr "
        "ON sr.id = r.reference_id WHERE r.movement_type = 'return' AND NOT EXISTS (SELECT 1 FROM "
        "warehouse_stock_movements s WHERE s.movement_type = 'sale' AND s.reference_id = sr.order_id AND "
        "s.product_id = r.product_id AND s.warehouse_id = r.warehouse_id)")
    expect(not misplaced, f"{len(misplaced)} return rows put goods where their sale did not take them: {misplaced[:5]}")
    over = q("SELECT r.order_id, r.product_id FROM (SELECT order_id, product_id, SUM(qty) AS q FROM sales_return_items "
             "GROUP BY 1, 2) r JOIN (SELECT order_id, product_id, SUM(qty) AS q FROM sales_order_items GROUP BY 1, 2) s "
             "USING (order_id, product_id) WHERE r.q > s.q + 1e-9")
    expect(not over, f"{len(over)} order lines returned more than sold")

    credits = {o: n for o, n in q("SELECT order_id, COUNT(*) FROM customer_accounts WHERE type = 'credit' "
                                    "AND order_id IS NOT NULL GROUP BY 1")}
    for order_id, order in shop.acked["sale"].items():
        want = 1 if order["total"] - order["paid"] > 0.1 else 0
        expect(credits.get(order_id, 0) == want,
               f"order {order_id} has {credits.get(order_id, 0)} credit rows, {want} expected")
    db.close()
    return violations


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/quelmar")
    parser.add_argument("--kills", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--max-seconds", type=float, default=2400)
    parser.add_argument("--drain-seconds", type=float, default=1800)
    parser.add_argument("--wal", action="store_true")
    args = parser.parse_args()
    binary = os.path.realpath(args.bin)
    rng = random.Random(args.seed)
    started = time.time()

    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        with open(os.path.join(folder, "config.yml"), "w") as config:
            config.write(f"all:\n  migration:\n    defaultDbNamePath: shop.sqlite3\n    defaultFolder: migrations\n"
                         f"  server:\n    port: {port}\n    host: 127.0.0.1\n  log:\n    level: 1\n")
        env = dict(os.environ, QUELMAR_ADMIN_PASSWORD="kill-loop-password", QUELMAR_JWT_SECRET="kill-loop-secret")
        subprocess.run([binary, "migrate", "up"], cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL)
        db_path = os.path.join(folder, "shop.sqlite3")
        seeded = seed(db_path)
        if args.wal:
            db = sqlite3.connect(db_path)
            if db.execute("PRAGMA journal_mode=WAL").fetchone()[0] != "wal":
                sys.exit("the file did not switch to WAL")
            db.close()
        server = Server(binary, folder, port, env)
        server.start()
        shop = Shop(port, login(port, "kill-loop-password"), rng)

        kills = 0
        while kills < args.kills and time.time() - started < args.max_seconds:
            if server.proc is None:
                server.start()
            stop = threading.Event()
            clients = []
            for c in range(4):
                client_rng = random.Random(rng.random())
                clients.append(threading.Thread(
                    target=lambda r=client_rng: [(shop.one(r), stop.wait(0.05)) for _ in iter(stop.is_set, True)]))
            for t in clients:
                t.start()
            time.sleep(rng.uniform(0.3, 2.5))
            server.kill()
            kills += 1
            stop.set()
            for t in clients:
                t.join()

        # Drain: the server runs until every task has ended.
        server.start()
        drain_start = time.time()
        while time.time() - drain_start < args.drain_seconds:
            db = sqlite3.connect(db_path)
            waiting = db.execute("SELECT COUNT(*) FROM tasks WHERE status IN ('pending', 'processing')").fetchone()[0]
            db.close()
            if waiting == 0:
                break
            time.sleep(0.5)
        drained = time.time() - drain_start
        server.kill(signal.SIGTERM)
        violations = check(db_path, shop, seeded)
        interrupted = sqlite3.connect(db_path).execute(
            "SELECT COUNT(*) FROM tasks WHERE error_message LIKE 'interrupted%'").fetchone()[0]

    print(f"seed {args.seed}: {kills} kills in {time.time() - started:.0f} s (drain {drained:.0f} s)")
    for kind in ("sale", "payment", "return", "adjustment"):
        acked = len(shop.acked[kind])
        print(f"  {kind:10s} acknowledged {acked:6d}  refused {shop.refused[kind]:5d}  unanswered {shop.unknown[kind]:5d}")
    print(f"  tasks that were interrupted at least once: {interrupted}")
    print(f"violations: {len(violations)}")
    for v in violations[:50]:
        print("  " + v)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())

-- Two years of daily trade for the profit-and-loss and summary benchmarks:
-- 250,000 sales orders of 4 lines each (1,000,000 order lines, costs on
-- three lines in four), a return of one or two lines on 9 days in 10
-- (about 16 a day), and 3 expenses a day, one in 50 deleted.
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000)
INSERT INTO sales_orders (id, user_id, order_total, discount, paid_by_customer, status, date)
SELECT i, 1 + i % 5, 100 + (i * 37) % 900, (i * 7) % 20, 100 + (i * 37) % 900 - (i * 7) % 20 - (i % 3) * 10,
       CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'done' END,
       strftime('%Y-%m-%d %H:%M:%S+00:00', '2023-01-01', '+' || ((i - 1) * 730 / 250000) || ' days',
                '+' || ((i * 97) % 86400) || ' seconds')
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)
INSERT INTO sales_order_items (order_id, product_id, qty, unit_price, cost_price_at_sale)
SELECT 1 + i / 4, 1 + i % 500, 1 + i % 3, 25, CASE WHEN i % 4 = 3 THEN NULL ELSE 10 + i % 13 END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)
INSERT INTO sales_returns (id, order_id, user_id, return_date, total_qty, items_amount, total_amount)
SELECT i, i * 20, 1 + i % 5, strftime('%Y-%m-%d %H:%M:%S+00:00', '2023-01-01', '+' || ((i - 1) * 730 / 12000) || ' days',
       '+' || (36000 + (i * 13) % 30000) || ' seconds'), 1 + i % 2, 40, 30 + i % 20
FROM n WHERE i % 10 != 0;
INSERT INTO sales_return_items (order_id, return_id, order_item_id, product_id, qty, unit_price, cost_price_at_return)
SELECT order_id, id, 1, 1, 1, 20, 12 FROM sales_returns;
INSERT INTO sales_return_items (order_id, return_id, order_item_id, product_id, qty, unit_price, cost_price_at_return)
SELECT order_id, id, 2, 2, 1, 20, NULL FROM sales_returns WHERE total_qty = 2;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2190)
INSERT INTO expenses (user_id, category_id, amount, type, note, date, deleted_at)
SELECT 1 + i % 5, 1 + i % 8, 50 + (i * 11) % 500, 'Rent', 'bench',
       strftime('%Y-%m-%d %H:%M:%S+00:00', '2023-01-01', '+' || ((i - 1) / 3) || ' days', '+' || (i % 3 * 3 + 9) || ' hours'),
       CASE WHEN i % 50 = 0 THEN '2025-01-01 00:00:00+00:00' END
FROM n;
COMMIT;

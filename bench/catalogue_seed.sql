-- A shop-like catalogue for the load runs: 5,000 products with brand and
-- kind names, 3 warehouses, option rows on every tenth product, 50,000
-- purchase lines and 50,000 stock movements summed into the stock rows.
-- Loaded with the sqlite3 shell into a file the migrations have made.
PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;
BEGIN;
INSERT INTO warehouses (name, location, priority) VALUES ('Warehouse 1','city',1),('Warehouse 2','city',2),('Warehouse 3','city',3);
INSERT INTO options (name) VALUES ('Size'), ('Colour');
INSERT INTO option_values (option_id, option_value) VALUES (1, 'Small'), (1, 'Large'), (2, 'Red'), (2, 'Blue');
CREATE TEMP TABLE w(k, list);
INSERT INTO w VALUES ('b', json('["Nestle","Unilever","Shan","National","Tapal","Olpers","Knorr","Dalda","Lipton","Colgate","Lux","Dettol","Sufi","Habib","Mitchells","Peek Freans","Lu","Pepsi","Coca Cola","Nurpur"]')),
 ('k', json('["Classic","Premium","Fresh","Original","Light","Extra","Family","Organic","Spicy","Sweet","Gold","Super","Mini","Royal","Natural","Instant","Crispy","Creamy","Herbal","Plain"]')),
 ('n', json('["Tea","Coffee","Milk","Butter","Cheese","Yogurt","Biscuits","Cookies","Chips","Noodles","Ketchup","Mayonnaise","Rice","Flour","Sugar","Salt","Pepper","Masala","Oil","Ghee","Soap","Shampoo","Toothpaste","Detergent","Juice","Water","Cola","Jam","Honey","Cereal","Oats","Lentils","Beans","Vermicelli","Custard","Jelly","Candy","Chocolate","Cake","Bread","Rusk","Eggs","Chicken","Mutton","Fish","Vinegar","Pickle","Sauce","Soup","Pasta","Macaroni","Dates","Almonds","Cashews","Raisins","Tissues","Napkins","Bleach","Lotion","Cream"]')),
 ('s', json('["250 ml","500 ml","1 L","1.5 L","100 g","250 g","500 g","1 kg","5 kg","12 pack"]'));
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 5000)
INSERT INTO products (id, name, sku_code, barcode, base_price, si_unit, box_qty, box_unit, created_at, updated_at)
SELECT i,
  (SELECT json_extract(list, '$[' || (abs(random()) % 20) || ']') FROM w WHERE k='b') || ' ' ||
  (SELECT json_extract(list, '$[' || (abs(random()) % 20) || ']') FROM w WHERE k='k') || ' ' ||
  (SELECT json_extract(list, '$[' || (abs(random()) % 60) || ']') FROM w WHERE k='n') || ' ' ||
  (SELECT json_extract(list, '$[' || (abs(random()) % 10) || ']') FROM w WHERE k='s'),
  'SKU-' || upper(hex(randomblob(5))), printf('200%010d', (i * 7919) % 500000000),
  (50 + abs(random()) % 499950) / 100.0, 'pcs', 12, 'box',
  datetime('2023-01-01', '+' || (abs(random()) % 730) || ' days', '+' || (abs(random()) % 86400) || ' seconds'),
  datetime('2023-01-01', '+' || (abs(random()) % 730) || ' days', '+' || (abs(random()) % 86400) || ' seconds')
FROM seq;
INSERT INTO product_options (product_id, option_id, option_value_id, addon_price, qty) SELECT id, 1, 2, 10, 0 FROM products WHERE id % 10 = 0;
INSERT INTO product_options (product_id, option_id, option_value_id, addon_price, qty) SELECT id, 2, 3, 0, 0 FROM products WHERE id % 10 = 0;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 50000)
INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, created_at)
SELECT i / 10 + 1, 1 + abs(random()) % 5000, 1 + abs(random()) % 50, (40 + abs(random()) % 399960) / 100.0,
  datetime('2023-01-01', '+' || (abs(random()) % 730) || ' days', '+' || (abs(random()) % 86400) || ' seconds') FROM seq;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 50000)
INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, reference_id)
SELECT 1 + abs(random()) % 3, 1 + abs(random()) % 5000, CASE WHEN abs(random()) % 3 != 0 THEN 1 + abs(random()) % 50 ELSE -(1 + abs(random()) % 50) END, 'purchase', i FROM seq;
INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity)
SELECT warehouse_id, product_id, SUM(quantity) FROM warehouse_stock_movements GROUP BY warehouse_id, product_id;
COMMIT;

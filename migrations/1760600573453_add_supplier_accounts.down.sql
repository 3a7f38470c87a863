DROP VIEW IF EXISTS product_valuation_view;
DROP TABLE IF EXISTS inventory_adjustment_items;
DROP TABLE IF EXISTS inventory_adjustments;
DROP TABLE IF EXISTS supplier_accounts;

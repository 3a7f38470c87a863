DROP INDEX IF EXISTS idx_expenses_category;
ALTER TABLE expenses DROP COLUMN category_id;
DROP TABLE IF EXISTS expense_categories;

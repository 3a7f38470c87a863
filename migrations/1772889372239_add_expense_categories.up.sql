CREATE TABLE IF NOT EXISTS expense_categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR(255) NOT NULL UNIQUE,
  active BOOLEAN DEFAULT TRUE,
  priority INTEGER DEFAULT 0,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  deleted_at TIMESTAMP DEFAULT NULL
);
INSERT INTO expense_categories (name, priority) VALUES
  ('Rent', 1),
  ('Utilities', 2),
  ('Salaries', 3),
  ('Transport', 4),
  ('Maintenance', 5),
  ('Marketing', 6),
  ('Office Supplies', 7),
  ('Miscellaneous', 99)
ON CONFLICT (name) DO NOTHING;

ALTER TABLE expenses ADD COLUMN category_id INTEGER;
CREATE INDEX idx_expenses_category ON expenses (category_id);

-- Every free-text expense type in use becomes a category (deleted expenses
-- included, so that restoring one finds its category), in the order the
-- types first appear. Names are compared exactly, letter case included;
-- names already present are left out before the insert so that they use up
-- no ids.
INSERT INTO expense_categories (name, priority)
SELECT TRIM(type), 50
FROM expenses
WHERE type IS NOT NULL AND TRIM(type) <> ''
  AND TRIM(type) NOT IN (SELECT name FROM expense_categories)
GROUP BY TRIM(type)
ORDER BY MIN(id)
ON CONFLICT (name) DO NOTHING;

UPDATE expenses
SET category_id = (SELECT c.id FROM expense_categories c WHERE c.name = TRIM(expenses.type))
WHERE type IS NOT NULL AND TRIM(type) <> '';

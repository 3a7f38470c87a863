ALTER TABLE user_settings ADD COLUMN double_salary_deduction_days TEXT DEFAULT '[]';

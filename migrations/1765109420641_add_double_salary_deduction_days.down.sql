ALTER TABLE user_settings DROP COLUMN double_salary_deduction_days;

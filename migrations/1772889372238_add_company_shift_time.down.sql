ALTER TABLE settings DROP COLUMN company_shift_start_time;
ALTER TABLE settings DROP COLUMN company_shift_end_time;

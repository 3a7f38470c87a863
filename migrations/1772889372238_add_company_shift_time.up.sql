-- Hours and minutes, 24-hour clock.
ALTER TABLE settings ADD COLUMN company_shift_start_time TEXT DEFAULT '09:00';
ALTER TABLE settings ADD COLUMN company_shift_end_time TEXT DEFAULT '18:00';

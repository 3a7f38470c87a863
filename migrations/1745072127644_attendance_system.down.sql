DROP VIEW IF EXISTS attendance_monthly_summary;
DROP VIEW IF EXISTS active_attendance_sessions;
DROP TABLE IF EXISTS attendance_devices;
DROP TABLE IF EXISTS attendance_daily_summary;
DROP TABLE IF EXISTS holidays;
DROP TABLE IF EXISTS attendance_sessions;
DROP TABLE IF EXISTS attendance_events;
DROP TABLE IF EXISTS user_settings;

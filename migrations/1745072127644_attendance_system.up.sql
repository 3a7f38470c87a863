-- Pay and attendance settings of each user.
CREATE TABLE user_settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  attendance_machine_user_id INTEGER DEFAULT NULL,
  monthly_salary DECIMAL(14, 3) DEFAULT NULL,
  hourly_rate DECIMAL(10, 2) NOT NULL DEFAULT 0.00,
  max_daily_hours DECIMAL(5, 2) DEFAULT NULL,
  allow_overtime BOOLEAN DEFAULT FALSE,
  overtime_rate DECIMAL(10, 2) DEFAULT NULL,
  max_daily_over_time_hours DECIMAL(5, 2) DEFAULT 0.00,
  weekly_off_days TEXT DEFAULT '[]',
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (user_id)
);
-- A machine user number belongs to one user; users without one are many.
CREATE UNIQUE INDEX idx_user_settings_attendance_machine_user_id
  ON user_settings (attendance_machine_user_id)
  WHERE attendance_machine_user_id IS NOT NULL;

-- Raw punches from the attendance machines or entered by hand.
CREATE TABLE attendance_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  event_time TIMESTAMP NOT NULL,
  source VARCHAR(20) DEFAULT 'machine',
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (user_id, event_time)
);

CREATE TABLE attendance_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  work_date DATE NOT NULL,
  entry_time TIMESTAMP NOT NULL,
  exit_time TIMESTAMP DEFAULT NULL,
  status VARCHAR(20) DEFAULT 'active' CHECK (status IN ('active', 'completed', 'cancelled', 'auto_logout')),
  notes TEXT DEFAULT NULL,
  auto_logout_reason VARCHAR(100) DEFAULT NULL,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_attendance_sessions_user_date ON attendance_sessions (user_id, work_date);
CREATE INDEX idx_attendance_sessions_status ON attendance_sessions (status);
CREATE INDEX idx_attendance_sessions_auto_logout ON attendance_sessions (status, entry_time);
CREATE UNIQUE INDEX uniq_attendance_entry ON attendance_sessions (user_id, work_date, entry_time);

CREATE TABLE holidays (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date DATE NOT NULL UNIQUE,
  name TEXT
);

CREATE TABLE attendance_daily_summary (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  username VARCHAR(255) NOT NULL,
  full_name VARCHAR(255) NOT NULL,
  work_date DATE NOT NULL,
  total_sessions INTEGER NOT NULL DEFAULT 0,
  completed_sessions INTEGER NOT NULL DEFAULT 0,
  auto_logout_sessions INTEGER NOT NULL DEFAULT 0,
  total_worked_hours DECIMAL(5, 2) NOT NULL DEFAULT 0.00,
  total_overtime_hours DECIMAL(5, 2) NOT NULL DEFAULT 0.00,
  total_daily_pay DECIMAL(10, 2) NOT NULL DEFAULT 0.00,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (user_id, work_date)
);
CREATE INDEX idx_attendance_daily_summary_user_id ON attendance_daily_summary (user_id);
CREATE INDEX idx_attendance_daily_summary_work_date ON attendance_daily_summary (work_date);
CREATE INDEX idx_attendance_daily_summary_user_date ON attendance_daily_summary (user_id, work_date);

CREATE TABLE attendance_devices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR(255) NOT NULL,
  device_type VARCHAR(50) NOT NULL DEFAULT 'zkteco',
  ip_address VARCHAR(45) NOT NULL,
  port INTEGER NOT NULL DEFAULT 4370,
  comm_key VARCHAR(255) DEFAULT NULL,
  use_tcp BOOLEAN DEFAULT TRUE,
  status VARCHAR(255) DEFAULT 'unknown',
  last_sync_at TIMESTAMP DEFAULT NULL,
  location VARCHAR(255) DEFAULT NULL,
  description TEXT DEFAULT NULL,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (ip_address, port)
);
CREATE INDEX idx_attendance_devices_active ON attendance_devices (status);
CREATE INDEX idx_attendance_devices_type ON attendance_devices (device_type);
CREATE INDEX idx_attendance_devices_last_sync ON attendance_devices (last_sync_at);

-- Sessions still open, with the user they belong to.
CREATE VIEW active_attendance_sessions AS
SELECT
  s.id,
  s.user_id,
  u.username,
  u.full_name,
  s.work_date,
  s.entry_time,
  s.status,
  s.auto_logout_reason
FROM attendance_sessions s
JOIN users u ON s.user_id = u.id
WHERE s.status = 'active' AND s.exit_time IS NULL;

-- Daily summaries rolled up per user and month. Pay and hours may be stored
-- as integers, so the hourly figure divides in floating point.
CREATE VIEW attendance_monthly_summary AS
SELECT
  user_id,
  username,
  full_name,
  strftime('%Y-%m', work_date) AS month_year,
  SUM(total_sessions) AS total_sessions,
  SUM(completed_sessions) AS completed_sessions,
  SUM(auto_logout_sessions) AS auto_logout_sessions,
  ROUND(SUM(total_worked_hours), 2) AS total_worked_hours,
  ROUND(SUM(total_overtime_hours), 2) AS total_overtime_hours,
  ROUND(SUM(CASE WHEN total_daily_pay > 0 THEN total_daily_pay ELSE 0 END), 2) AS total_earned,
  ROUND(ABS(SUM(CASE WHEN total_daily_pay < 0 THEN total_daily_pay ELSE 0 END)), 2) AS total_deductions,
  ROUND(SUM(total_daily_pay), 2) AS total_monthly_pay,
  CASE
    WHEN SUM(total_worked_hours) + SUM(total_overtime_hours) > 0
    THEN ROUND(CAST(SUM(total_daily_pay) AS REAL) / (SUM(total_worked_hours) + SUM(total_overtime_hours)), 2)
    ELSE 0
  END AS per_hour_pay,
  COUNT(DISTINCT work_date) AS working_days
FROM attendance_daily_summary
GROUP BY user_id, username, full_name, strftime('%Y-%m', work_date);

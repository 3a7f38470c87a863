-- wrk script: POST /user/login as the benchmark's user.
wrk.method = "POST"
wrk.body = '{"username":"clerk","password":"bench-password"}'
wrk.headers["Content-Type"] = "application/json"

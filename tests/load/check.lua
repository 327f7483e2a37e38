-- wrk script of the load test: sends one fixed request over and over and
-- checks every response against the expected page.
--
--   wrk ... -s check.lua URL -- EXPECTED-BODY-FILE [BODY-FILE [COOKIE
--                                [QUANTILES-FILE]]]
--
-- With BODY-FILE the request is a form POST of that file's bytes, else a
-- GET; COOKIE, when given, is sent as the Cookie header (an empty argument
-- stands for one not given). A response counts as good when its status is
-- 200, its Content-type is text/html and its body is byte for byte the
-- expected one (the body wrk hands over is the whole body, chunked
-- transfer coding removed; a response cut short never completes and shows
-- up among wrk's read errors instead).
--
-- done() prints one line that load_test.sh reads:
--   result requests=N good=N bad=N connect=N read=N write=N status=N
--   timeout=N duration_us=N rps=R p50_us=N p75_us=N p90_us=N p99_us=N
--   max_us=N mean_us=R
-- and, when a response was bad, the first one of each thread:
--   bad thread=N status=N content_type=... length=N first_difference=N
-- With QUANTILES-FILE, done() also writes there the latency (us) at each
-- 0.1 % from 0 to 100 %, one a line: 1001 lines that load_test.sh pools
-- over several runs.

local function read_file(path)
  local f = assert(io.open(path, "rb"))
  local data = f:read("*a")
  f:close()
  return data
end

-- Running phase: one environment per thread. The counts are globals so
-- that done() can read them with thread:get().
local expected
good, bad = 0, 0
first_bad = nil
quantiles_file = nil

function init(args)
  expected = read_file(assert(args[1], "no expected body file"))
  if args[2] and args[2] ~= "" then
    wrk.method = "POST"
    wrk.body = read_file(args[2])
    wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
  end
  if args[3] and args[3] ~= "" then
    wrk.headers["Cookie"] = args[3]
  end
  if args[4] and args[4] ~= "" then
    quantiles_file = args[4]
  end
end

local function first_difference(a, b)
  local n = math.min(#a, #b)
  for i = 1, n do
    if a:byte(i) ~= b:byte(i) then return i - 1 end
  end
  return n
end

function response(status, headers, body)
  local content_type = headers["Content-type"] or headers["Content-Type"]
  if status == 200 and content_type == "text/html" and body == expected then
    good = good + 1
  else
    bad = bad + 1
    if not first_bad then
      first_bad = string.format("status=%d content_type=%s length=%d first_difference=%d",
        status, tostring(content_type), #body, first_difference(body, expected))
    end
  end
end

-- Setup and done phases: their own environment.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function done(summary, latency, requests)
  -- Only the threads were given the arguments.
  local quantiles_file = threads[1] and threads[1]:get("quantiles_file")
  if quantiles_file then
    local f = assert(io.open(quantiles_file, "w"))
    for i = 0, 1000 do f:write(string.format("%d\n", latency:percentile(i / 10))) end
    f:close()
  end
  local good_total, bad_total = 0, 0
  for i, thread in ipairs(threads) do
    good_total = good_total + (thread:get("good") or 0)
    bad_total = bad_total + (thread:get("bad") or 0)
    local b = thread:get("first_bad")
    if b then io.write(string.format("bad thread=%d %s\n", i, b)) end
  end
  local e = summary.errors
  io.write(string.format(
    "result requests=%d good=%d bad=%d connect=%d read=%d write=%d status=%d timeout=%d " ..
    "duration_us=%d rps=%.1f p50_us=%d p75_us=%d p90_us=%d p99_us=%d max_us=%d mean_us=%.1f\n",
    summary.requests, good_total, bad_total, e.connect, e.read, e.write, e.status, e.timeout,
    summary.duration, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(75), latency:percentile(90),
    latency:percentile(99), latency.max, latency.mean))
end

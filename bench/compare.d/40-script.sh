# The script interpreter against Lua 5.4 and Python 3 on the same loop
# (three integer statements and a comparison a turn), against Lua on
# recursive calls (fib 27), a sieve over a 2,000,000-element Boolean array
# (time, and the bytes each element takes) and building a string of
# 1,000,000 numbers, and what compiling a template script with the whole
# script API costs when the declarations are shared against declaring them
# for every template.
#
# Lua builds its string the way Lua programs do, in a table joined at the
# end (appending to a Lua string copies it every turn); ours appends to the
# variable, "s := s + IntToStr(i)".
#
# Every figure is CPU time of the loop alone (benchmark counters, os.clock in
# Lua, time.process_time in Python), so start-up is not counted. Our Integer
# is 32 bits and wraps; Lua and Python integers do not, which only spares them
# work.

script_loop_n=10000000

# script_bench_value BINARY FILTER FIELD: one run's value of a benchmark field
# (items_per_second, or cpu_time in microseconds).
script_bench_value() {
    local bin=$1 filter=$2 field=$3
    "$bin" --benchmark_filter="$filter" --benchmark_format=json 2>/dev/null |
        python3 -c '
import json, sys
field = sys.argv[1]
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("run_type", "iteration") != "iteration":
        continue
    v = b[field]
    if field.endswith("_time") and b.get("time_unit") == "ns":
        v /= 1000.0
    print("%.6g" % v)
    break' "$field"
}

compare_script() {
    build_targets bench_script bench_tmlscript
    local tmp
    tmp=$(mktemp -d)
    cat >"$tmp/loop.lua" <<'EOF'
local n = tonumber(arg[1])
local t0 = os.clock()
local a, b, s = 0, 1, 0
for i = 1, n do
  a = a + i
  b = (b * 3) & 1023
  if a > b then s = s + 1 end
end
io.write(string.format("%.6g\n", n / (os.clock() - t0)))
EOF
    cat >"$tmp/loop.py" <<'EOF'
import sys, time
def run(n):
    a = 0; b = 1; s = 0
    for i in range(1, n + 1):
        a = a + i
        b = (b * 3) & 1023
        if a > b:
            s = s + 1
    return s
n = int(sys.argv[1])
t0 = time.process_time()
run(n)
print("%.6g" % (n / (time.process_time() - t0)))
EOF
    cat >"$tmp/fib.lua" <<'EOF'
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local n, runs = tonumber(arg[1]), 5
local t0 = os.clock()
for _ = 1, runs do fib(n) end
io.write(string.format("%.6g\n", runs / (os.clock() - t0)))
EOF
    cat >"$tmp/sieve.lua" <<'EOF'
local n = tonumber(arg[1])
collectgarbage("collect")
local t0 = os.clock()
local before = collectgarbage("count")
local f = {}
for i = 2, n do f[i] = true end
local bytes = (collectgarbage("count") - before) * 1024 / n
local count = 0
for i = 2, n do
  if f[i] then
    count = count + 1
    local j = i + i
    while j <= n do f[j] = false; j = j + i end
  end
end
local t = os.clock() - t0
assert(count == 148933 or n ~= 2000000)
io.write(string.format("%.6g %.6g\n", 1 / t, bytes))
EOF
    cat >"$tmp/concat.lua" <<'EOF'
local n = tonumber(arg[1])
local t0 = os.clock()
local parts = {}
for i = 1, n do parts[#parts + 1] = tostring(i) end
local s = table.concat(parts)
assert(#s > 0)
io.write(string.format("%.6g\n", n / (os.clock() - t0)))
EOF
    local ours=() ourstep=() lua=() py=() tml=() tmlper=()
    local fib=() luafib=() sieve=() sievemem=() luasieve=() luasievemem=() cat=() luacat=()
    local r out
    for ((r = 0; r < ROUNDS; r++)); do
        fib+=("$(script_bench_value "$BUILD/bench/bench_script" '^BM_Fib/' items_per_second)")
        luafib+=("$(lua5.4 "$tmp/fib.lua" 27)")
        sieve+=("$(script_bench_value "$BUILD/bench/bench_script" '^BM_Sieve/' items_per_second)")
        sievemem+=("$(script_bench_value "$BUILD/bench/bench_script" '^BM_Sieve/' bytes_per_element)")
        out=$(lua5.4 "$tmp/sieve.lua" 2000000)
        luasieve+=("${out% *}")
        luasievemem+=("${out#* }")
        cat+=("$(script_bench_value "$BUILD/bench/bench_script" '^BM_StringAppend/' items_per_second)")
        luacat+=("$(lua5.4 "$tmp/concat.lua" 1000000)")
        ours+=("$(script_bench_value "$BUILD/bench/bench_script" '^BM_IntegerLoop/' items_per_second)")
        lua+=("$(lua5.4 "$tmp/loop.lua" "$script_loop_n")")
        ourstep+=("$(script_bench_value "$BUILD/bench/bench_script" '^BM_IntegerLoopWithStepCallback/' items_per_second)")
        py+=("$(python3 "$tmp/loop.py" "$script_loop_n")")
        tml+=("$(script_bench_value "$BUILD/bench/bench_tmlscript" '^BM_TemplateScriptCompile$' cpu_time)")
        tmlper+=("$(script_bench_value "$BUILD/bench/bench_tmlscript" '^BM_TemplateScriptCompileDeclaringAll$' cpu_time)")
    done
    rm -rf "$tmp"
    local m_ours m_step m_lua m_py
    m_ours=$(median "${ours[@]}")
    m_step=$(median "${ourstep[@]}")
    m_lua=$(median "${lua[@]}")
    m_py=$(median "${py[@]}")
    row "script loop, 10 M turns" "$(awk -v v="$m_ours" 'BEGIN{printf "%.1f", v/1e6}')" \
        "lua5.4" "$(awk -v v="$m_lua" 'BEGIN{printf "%.1f", v/1e6}')" "M it/s" higher
    row "script loop, 10 M turns" "$(awk -v v="$m_ours" 'BEGIN{printf "%.1f", v/1e6}')" \
        "python3" "$(awk -v v="$m_py" 'BEGIN{printf "%.1f", v/1e6}')" "M it/s" higher
    row "script loop with step callback" "$(awk -v v="$m_step" 'BEGIN{printf "%.1f", v/1e6}')" \
        "lua5.4" "$(awk -v v="$m_lua" 'BEGIN{printf "%.1f", v/1e6}')" "M it/s" higher
    row "script fib(27)" "$(median "${fib[@]}")" "lua5.4" "$(median "${luafib[@]}")" "runs/s" higher
    row "script sieve, 2 M Booleans" "$(median "${sieve[@]}")" "lua5.4" \
        "$(median "${luasieve[@]}")" "runs/s" higher
    row "script sieve, memory per element" "$(median "${sievemem[@]}")" "lua5.4" \
        "$(median "${luasievemem[@]}")" "bytes" lower
    row "script string of 1 M numbers" "$(awk -v v="$(median "${cat[@]}")" 'BEGIN{printf "%.2f", v/1e6}')" \
        "lua5.4" "$(awk -v v="$(median "${luacat[@]}")" 'BEGIN{printf "%.2f", v/1e6}')" "M it/s" higher
    # Not a peer tool: the same compile with the whole API declared again for
    # the template, as a host without shared declarations would pay.
    row "template script compile, full API" "$(median "${tml[@]}")" \
        "decl/templ" "$(median "${tmlper[@]}")" "us" lower
}

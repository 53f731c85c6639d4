# The script interpreter against Lua 5.4 and Python 3 on the same loop
# (three integer statements and a comparison a turn), and what compiling a
# template script with the whole script API costs when the declarations are
# shared against declaring them for every template.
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
    local ours=() ourstep=() lua=() py=() tml=() tmlper=()
    local r
    for ((r = 0; r < ROUNDS; r++)); do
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
    # Not a peer tool: the same compile with the whole API declared again for
    # the template, as a host without shared declarations would pay.
    row "template script compile, full API" "$(median "${tml[@]}")" \
        "decl/templ" "$(median "${tmlper[@]}")" "us" lower
}

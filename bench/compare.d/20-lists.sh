# Data-list and named-object list readers against copying the same bytes with
# memcpy (the data list also after a million named objects were read on the
# same thread), and FindByUIN in a million named objects against a
# std::unordered_map of the same UINs. The readers' goal is absolute: 1000
# MB/s on the benchmarks' data.
#
# A restore's list work per product at 10,000 and 100,000 products against
# the same at 1,000 (flat is 1.00), and the PAD check of a profile with one
# 1 MB value (a single run of one letter, and prose with line breaks)
# against its goal of 500 ms.

# lists_mbps FILTER: one bench_streams run of the benchmarks FILTER matches;
# prints the first one's rate in MB/s (10^6 bytes a second).
lists_mbps() {
    "$BUILD/bench/bench_streams" --benchmark_filter="$1" --benchmark_repetitions=1 \
        --benchmark_min_time=0.5 --benchmark_format=json 2>/dev/null |
        python3 -c 'import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
print("%.0f" % (b["bytes_per_second"] / 1e6))'
}

# lists_ns FILTER: the same, the first one's time per iteration in ns.
lists_ns() {
    "$BUILD/bench/bench_streams" --benchmark_filter="$1" --benchmark_repetitions=1 \
        --benchmark_min_time=0.5 --benchmark_format=json 2>/dev/null |
        python3 -c 'import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
print("%.0f" % (b["real_time"] * scale))'
}

# restore_us N: bench_restore's time per product at N products, in µs.
restore_us() {
    "$BUILD/bench/bench_restore" --benchmark_filter="/$1/" --benchmark_format=json 2>/dev/null |
        python3 -c 'import json, sys
print("%.1f" % json.load(sys.stdin)["benchmarks"][0]["us_per_product"])'
}

# checkpad_ms FILTER: bench_checkpad's time of the benchmark FILTER names, in ms.
checkpad_ms() {
    "$BUILD/bench/bench_checkpad" --benchmark_filter="$1" --benchmark_format=json 2>/dev/null |
        python3 -c 'import json, sys
print("%.1f" % json.load(sys.stdin)["benchmarks"][0]["real_time"])'
}

compare_lists() {
    build_targets bench_streams bench_restore bench_checkpad
    local dl=() da=() dm=() no=() nm=() fu=() um=() r1=() r10=() r100=() c1=() ct=() r
    for ((r = 0; r < ROUNDS; r++)); do
        dl+=("$(lists_mbps '^BM_DataListRead$')")
        # Its own run: the named-object list it reads first is the point.
        da+=("$(lists_mbps '^BM_DataListReadAfterNamedObjects$')")
        dm+=("$(lists_mbps '^BM_MemcpySameBytes/0$')")
        no+=("$(lists_mbps '^BM_NamedObjectListRead$')")
        nm+=("$(lists_mbps '^BM_MemcpySameBytes/1$')")
        fu+=("$(lists_ns '^BM_NamedObjectFindByUIN$')")
        um+=("$(lists_ns '^BM_UnorderedMapFindSameUINs$')")
        r1+=("$(restore_us 1000)")
        r10+=("$(restore_us 10000)")
        r100+=("$(restore_us 100000)")
        c1+=("$(checkpad_ms '^BM_CheckPADOneMegabyteValue')")
        ct+=("$(checkpad_ms '^BM_CheckPADOneMegabyteText')")
    done
    row "data-list read (goal 1000 MB/s)" "$(median "${dl[@]}")" memcpy "$(median "${dm[@]}")" MB/s higher
    row "data-list read after 1M named (goal 1000)" "$(median "${da[@]}")" memcpy "$(median "${dm[@]}")" MB/s higher
    row "named-object list 1M read (goal 1000 MB/s)" "$(median "${no[@]}")" memcpy "$(median "${nm[@]}")" MB/s higher
    row "FindByUIN in 1M named objects" "$(median "${fu[@]}")" unordered_map "$(median "${um[@]}")" ns lower
    row "restore per product, 1k products" "$(median "${r1[@]}")" "1k" "$(median "${r1[@]}")" us lower
    row "restore per product, 10k products" "$(median "${r10[@]}")" "1k" "$(median "${r1[@]}")" us lower
    row "restore per product, 100k products" "$(median "${r100[@]}")" "1k" "$(median "${r1[@]}")" us lower
    row "PAD check, one 1 MB value" "$(median "${c1[@]}")" goal 500 ms lower
    row "PAD check, 1 MB of prose in one value" "$(median "${ct[@]}")" goal 500 ms lower
}

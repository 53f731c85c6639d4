# Data-list and named-object list readers against copying the same bytes with
# memcpy. The readers' goal is absolute: 1000 MB/s on the benchmarks' data.

# lists_mbps FILTER: one bench_streams run of the benchmarks FILTER matches;
# prints the first one's rate in MB/s (10^6 bytes a second).
lists_mbps() {
    "$BUILD/bench/bench_streams" --benchmark_filter="$1" --benchmark_repetitions=1 \
        --benchmark_min_time=0.5 --benchmark_format=json 2>/dev/null |
        python3 -c 'import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
print("%.0f" % (b["bytes_per_second"] / 1e6))'
}

compare_lists() {
    build_targets bench_streams
    local dl=() dm=() no=() nm=() r
    for ((r = 0; r < ROUNDS; r++)); do
        dl+=("$(lists_mbps '^BM_DataListRead$')")
        dm+=("$(lists_mbps '^BM_MemcpySameBytes/0$')")
        no+=("$(lists_mbps '^BM_NamedObjectListRead$')")
        nm+=("$(lists_mbps '^BM_MemcpySameBytes/1$')")
    done
    row "data-list read (goal 1000 MB/s)" "$(median "${dl[@]}")" memcpy "$(median "${dm[@]}")" MB/s higher
    row "named-object list read (goal 1000 MB/s)" "$(median "${no[@]}")" memcpy "$(median "${nm[@]}")" MB/s higher
}

# Command 11 (load a product) against the real QXDBServer program with 50
# kept-alive clients: the shipped sample product, whose answer goes back
# bzip2-compressed, against the minimal product of the same run (an answer
# under 2 KB, sent plain). Each round starts fresh servers: the sample's
# first round is measured from the clients' first request, its warm round
# once the slots are open. Goals (absolute): 3000 req/s and p99 50 ms warm,
# first-round p99 at most twice the warm one (ratio >= 0.5).
#
#   CMD11_SECONDS=5 (per measured round)

# cmd11_run [--sample FOLDER]: one bench_qxdbserver run; prints its lines.
cmd11_run() {
    "$BUILD/bench/bench_qxdbserver" "$BUILD/server/app/QXDBServer" 50 "${CMD11_SECONDS:-5}" "$@"
}

# cmd11_field LINES WHICH FIELD: FIELD (rps, p50, p99) of the line that WHICH
# (a fixed text) picks.
cmd11_field() {
    printf '%s\n' "$1" | grep -F "$2" | awk -v f="$3" '{
        for (i = 1; i <= NF; i++) {
            if (f == "rps" && $(i + 1) == "requests/s,") { print $i; exit }
            if (f == "p50" && $i == "p50") { print $(i + 1); exit }
            if (f == "p99" && $i == "p99") { print $(i + 1); exit }
        }
    }'
}

compare_command11() {
    build_targets bench_qxdbserver QXDBServer
    local r out minimal sample
    local s_rps=() s_p50=() s_p99=() f_p99=() m_rps=() m_p50=() m_p99=()
    for ((r = 0; r < ROUNDS; r++)); do
        # Who goes first alternates, so neither always meets a warm machine.
        if ((r % 2)); then
            sample=$(cmd11_run --sample data/src)
            minimal=$(cmd11_run)
        else
            minimal=$(cmd11_run)
            sample=$(cmd11_run --sample data/src)
        fi
        printf '%s\n%s\n' "$minimal" "$sample" | sed 's/^/  /' >&2
        m_rps+=("$(cmd11_field "$minimal" "QXDBServer, command 11" rps)")
        m_p50+=("$(cmd11_field "$minimal" "QXDBServer, command 11" p50)")
        m_p99+=("$(cmd11_field "$minimal" "QXDBServer, command 11" p99)")
        s_rps+=("$(cmd11_field "$sample" "sample product, warm" rps)")
        s_p50+=("$(cmd11_field "$sample" "sample product, warm" p50)")
        s_p99+=("$(cmd11_field "$sample" "sample product, warm" p99)")
        f_p99+=("$(cmd11_field "$sample" "sample product, first round" p99)")
    done
    row "cmd 11 sample product (goal 3000 req/s)" "$(median "${s_rps[@]}")" "minimal" \
        "$(median "${m_rps[@]}")" "req/s" higher
    row "cmd 11 sample product p50" "$(median "${s_p50[@]}")" "minimal" \
        "$(median "${m_p50[@]}")" "ms" lower
    row "cmd 11 sample product p99 (goal 50 ms)" "$(median "${s_p99[@]}")" "minimal" \
        "$(median "${m_p99[@]}")" "ms" lower
    row "cmd 11 sample first-round p99 (goal >= 0.5)" "$(median "${f_p99[@]}")" "warm" \
        "$(median "${s_p99[@]}")" "ms" lower
}

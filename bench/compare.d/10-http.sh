# HTTP server throughput: the module server answering a trivial module
# (bench_server_load --serve, GET /?Module=Bench -> "ok") against nginx with
# 8 workers returning the same two bytes, both on 127.0.0.1, keep-alive,
# driven by wrk with 2 and with 4 threads at 16, 100 and 500 connections;
# then every row once more while a CPU load at the lowest priority (nice 19,
# one spinner per processor) keeps all processors busy, as on a shared host.
#
#   HTTP_SECONDS=5 (per wrk run), HTTP_THREADS="2 4", HTTP_BUSY="quiet busy"

# A port nobody listens on right now.
http_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# http_wait_port PORT: up to 5 s for something to accept on it.
http_wait_port() {
    local i
    for i in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# http_wrk CONNECTIONS URL [THREADS]: prints "<requests/s> <p99 ms>".
http_wrk() {
    wrk -t"${3:-2}" -c"$1" -d"${HTTP_SECONDS:-5}s" --latency "$2" 2>&1 | awk '
        /^Requests\/sec:/ { rps = $2 }
        /^ +99%/ {
            v = $2
            if (v ~ /us$/) ms = substr(v, 1, length(v) - 2) / 1000
            else if (v ~ /ms$/) ms = substr(v, 1, length(v) - 2) + 0
            else if (v ~ /m$/) ms = substr(v, 1, length(v) - 1) * 60000
            else if (v ~ /s$/) ms = substr(v, 1, length(v) - 1) * 1000
        }
        /Non-2xx|Socket errors/ { print "wrk: " $0 > "/dev/stderr" }
        END { printf "%s %s\n", (rps == "" ? 0 : rps), (ms == "" ? 0 : ms) }'
}

# The busy host: one endless loop per processor at nice 19, so that both
# servers (at the normal priority) still get a processor whenever they
# want one, only later than on a quiet host.
HTTP_SPIN_PIDS=""
http_spin_start() {
    local i
    for i in $(seq "$(nproc)"); do
        nice -n 19 bash -c 'while :; do :; done' &
        HTTP_SPIN_PIDS+="$! "
    done
}
http_spin_stop() {
    local pid
    for pid in $HTTP_SPIN_PIDS; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    HTTP_SPIN_PIDS=""
}

# Both servers go away however the section ends (globals: the trap may run
# after compare_http has returned).
HTTP_OURS_PID="" HTTP_NGINX_PID="" HTTP_TMP=""
http_cleanup() {
    local pid
    http_spin_stop
    for pid in $HTTP_OURS_PID $HTTP_NGINX_PID; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -z "$HTTP_TMP" ] || rm -rf "$HTTP_TMP"
    HTTP_OURS_PID="" HTTP_NGINX_PID="" HTTP_TMP=""
}

compare_http() {
    build_targets bench_server_load
    local ours_port nginx_port
    HTTP_TMP=$(mktemp -d)
    local tmp=$HTTP_TMP
    trap 'http_cleanup' EXIT
    trap 'http_cleanup; exit 130' INT TERM

    # 500 connections on each side, plus the servers' own files.
    local want=4096
    if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$want" ]; then
        ulimit -n "$want" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
    fi

    ours_port=$(http_free_port)
    "$BUILD/bench/bench_server_load" --serve "$ours_port" >"$tmp/ours.log" 2>&1 &
    HTTP_OURS_PID=$!

    nginx_port=$(http_free_port)
    mkdir -p "$tmp/nginx/logs"
    cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 8;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    default_type text/plain;
    keepalive_timeout 65;
    keepalive_requests 100000000;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { return 200 "ok"; }
    }
}
EOF
    nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/logs/error.log" \
        >"$tmp/nginx.log" 2>&1 &
    HTTP_NGINX_PID=$!

    http_wait_port "$ours_port" || { cat "$tmp/ours.log" >&2; return 1; }
    http_wait_port "$nginx_port" || { cat "$tmp/nginx.log" >&2; return 1; }
    local ours_url="http://127.0.0.1:$ours_port/?Module=Bench"
    local nginx_url="http://127.0.0.1:$nginx_port/?Module=Bench"
    # Both answer "ok" before anything is measured.
    [ "$(curl -s "$ours_url")" = ok ] || { echo "our server does not answer ok" >&2; return 1; }
    [ "$(curl -s "$nginx_url")" = ok ] || { echo "nginx does not answer ok" >&2; return 1; }

    # One unmeasured second each at the largest count first: neither server is
    # measured while it still makes its connection threads or workers' state.
    HTTP_SECONDS=1 http_wrk 500 "$ours_url" >/dev/null
    HTTP_SECONDS=1 http_wrk 500 "$nginx_url" >/dev/null

    local n r out t mode
    declare -A ours_rps nginx_rps ours_p99 nginx_p99
    for mode in ${HTTP_BUSY:-quiet busy}; do
        [ "$mode" = busy ] && http_spin_start
        echo "  $mode host: load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
        for ((r = 0; r < ROUNDS; r++)); do
            for t in ${HTTP_THREADS:-2 4}; do
                for n in 16 100 500; do
                    # Who goes first alternates, so neither always meets a warm machine.
                    local order=(ours nginx)
                    ((r % 2)) && order=(nginx ours)
                    local who key="$mode/$t/$n"
                    for who in "${order[@]}"; do
                        if [ "$who" = ours ]; then
                            out=$(http_wrk "$n" "$ours_url" "$t")
                            ours_rps[$key]+="${out%% *} "
                            ours_p99[$key]+="${out##* } "
                        else
                            out=$(http_wrk "$n" "$nginx_url" "$t")
                            nginx_rps[$key]+="${out%% *} "
                            nginx_p99[$key]+="${out##* } "
                        fi
                        echo "  round $((r + 1)) $mode wrk -t$t $who $n connections: $out" >&2
                    done
                done
            done
        done
        [ "$mode" = busy ] && http_spin_stop
    done

    local key label
    for mode in ${HTTP_BUSY:-quiet busy}; do
        for t in ${HTTP_THREADS:-2 4}; do
            for n in 16 100 500; do
                key="$mode/$t/$n"
                label="HTTP $n conn, wrk -t$t, $mode"
                # shellcheck disable=SC2086
                row "$label" "$(median ${ours_rps[$key]})" nginx \
                    "$(median ${nginx_rps[$key]})" "req/s" higher
                # shellcheck disable=SC2086
                row "HTTP p99 $n conn, wrk -t$t, $mode" "$(median ${ours_p99[$key]})" nginx \
                    "$(median ${nginx_p99[$key]})" "ms" lower
            done
        done
    done
    http_cleanup
    trap - EXIT INT TERM
}

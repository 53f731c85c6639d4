# Download of one 64 MB file from nginx on 127.0.0.1: the transfer thread
# (bench_http --download, into a counting sink) against curl into /dev/null.
# Each round runs both DOWNLOADS_PER_ROUND times and keeps their medians.

compare_download() {
    build_targets bench_http
    local per=${DOWNLOADS_PER_ROUND:-5}
    local dir
    dir=$(mktemp -d /tmp/mv_compare_download.XXXXXX)
    mkdir -p "$dir/www" "$dir/logs" "$dir/tmp"
    head -c $((64 << 20)) /dev/urandom >"$dir/www/body.bin"
    local port
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$dir/nginx.conf" <<EOF
worker_processes 1;
daemon off;
user $(id -un);
error_log $dir/logs/error.log;
pid $dir/nginx.pid;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    types { application/octet-stream bin; }
    server {
        listen 127.0.0.1:$port;
        root $dir/www;
    }
}
EOF
    nginx -p "$dir" -c "$dir/nginx.conf" &
    local npid=$!
    local url="http://127.0.0.1:$port/body.bin"
    local i
    for i in $(seq 50); do
        curl -s -o /dev/null "$url" && break
        sleep 0.1
    done

    local ours=() peer=() r c k
    for ((r = 0; r < ROUNDS; r++)); do
        ours+=("$("$BUILD/bench/bench_http" --download "$url" "$per")")
        local one=()
        for ((k = 0; k < per; k++)); do
            c=$(curl -s -o /dev/null -w '%{speed_download}' "$url")
            one+=("$(awk -v b="$c" 'BEGIN { printf "%.1f", b / 1048576 }')")
        done
        peer+=("$(median "${one[@]}")")
    done
    kill "$npid"
    wait "$npid" 2>/dev/null || true
    rm -rf "$dir"
    echo "  ours: ${ours[*]}; curl: ${peer[*]}" >&2
    row "download 64 MB" "$(median "${ours[@]}")" "curl" "$(median "${peer[@]}")" "MB/s" higher
}

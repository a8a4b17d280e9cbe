#!/usr/bin/env bash
# Download engine benchmark against a local CDN.
#
# Starts nginx (Debian's nginx-light) on 127.0.0.1 as the CDN, creates the test
# files (one of 1 GiB, 64 of 16 MiB), and runs the engine (orvane-bench), aria2c
# with the same connection count and curl followed by md5sum side by side,
# interleaved, each run after reading the files into the page cache. Prints one
# table and a summary line. Everything lives in a temporary folder that is
# removed at the end.
#
#   bench/run-bench.sh [--bench PATH] [--segments N] [--rounds R] [--workdir DIR] [--no-slow-disk]
#
# Needs: nginx, aria2c, curl, md5sum, awk; strace for the slow-disk run.
set -euo pipefail

SEGMENTS=4
ROUNDS=3
SLOW_DISK=1
WORK_PARENT="${TMPDIR:-/tmp}"
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BENCH=""

while [ $# -gt 0 ]; do
    case "$1" in
        --bench) BENCH="$2"; shift 2 ;;
        --segments) SEGMENTS="$2"; shift 2 ;;
        --rounds) ROUNDS="$2"; shift 2 ;;
        --workdir) WORK_PARENT="$2"; shift 2 ;;
        --no-slow-disk) SLOW_DISK=0; shift ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

if [ -z "$BENCH" ]; then
    for candidate in "$SCRIPT_DIR"/../build*/bin/orvane-bench; do
        [ -x "$candidate" ] && BENCH="$candidate" && break
    done
fi
[ -n "$BENCH" ] && [ -x "$BENCH" ] || { echo "orvane-bench not found; build it and pass --bench PATH" >&2; exit 2; }

NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
for tool in "$NGINX" aria2c curl md5sum awk df; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 2; }
done
if [ "$SLOW_DISK" = 1 ] && ! command -v strace >/dev/null 2>&1; then
    echo "strace not found: skipping the slow-disk run" >&2
    SLOW_DISK=0
fi

# Test files (2 GiB), one download at a time (1 GiB) and some room to spare.
NEED_KB=$((3 * 1024 * 1024 + 512 * 1024))
FREE_KB=$(df -Pk "$WORK_PARENT" | awk 'NR == 2 { print $4 }')
if [ "$FREE_KB" -lt "$NEED_KB" ]; then
    echo "not enough free space in $WORK_PARENT: $((FREE_KB / 1024)) MiB free, $((NEED_KB / 1024)) MiB needed" >&2
    exit 2
fi

WORK="$(mktemp -d "$WORK_PARENT/orvane-bench.XXXXXX")"
# nginx started as root serves through an unprivileged worker: it must be able to read the files.
chmod 755 "$WORK"
NGINX_PID=""
cleanup() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

DATA="$WORK/data"
OUT="$WORK/out"
mkdir -p "$DATA/small" "$OUT" "$WORK/nginx/logs"

echo "creating test files in $WORK ..." >&2
head -c 1G /dev/urandom > "$DATA/big.bin"
for i in $(seq -w 0 63); do
    head -c 16M /dev/urandom > "$DATA/small/f$i.bin"
done

# Manifests: "<md5> <size> <path>" for the engine, md5sum's format for checks.
(cd "$DATA" && md5sum big.bin) > "$WORK/big.md5"
(cd "$DATA" && md5sum small/*.bin) > "$WORK/small.md5"
for set in big small; do
    while read -r sum path; do
        echo "$sum $(stat -c %s "$DATA/$path") $path"
    done < "$WORK/$set.md5" > "$WORK/$set.manifest"
done

start_nginx() {
    local port attempt
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        port=$((20000 + RANDOM % 40000))
        cat > "$WORK/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 512; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 10000;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    types { application/octet-stream bin; }
    server {
        listen 127.0.0.1:$port;
        root $DATA;
    }
}
EOF
        "$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" >"$WORK/nginx/logs/stdout.log" 2>&1 &
        NGINX_PID=$!
        for _ in $(seq 50); do
            if curl -sfI "http://127.0.0.1:$port/big.bin" >/dev/null 2>&1; then
                BASE="http://127.0.0.1:$port"
                return 0
            fi
            kill -0 "$NGINX_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=""
    done
    echo "nginx did not start:" >&2
    cat "$WORK"/nginx/logs/* >&2 || true
    return 1
}
start_nginx
echo "CDN: $BASE (nginx pid $NGINX_PID)" >&2

# This machine's page cache drops idle files: read the sources right before a run.
warm() {
    if [ "$1" = big ]; then cat "$DATA/big.bin" > /dev/null; else cat "$DATA"/small/*.bin > /dev/null; fi
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

RESULTS="$WORK/results.txt" # scenario tool transfer_s verify_s total_s peak_rss_mib
: > "$RESULTS"

check_sums() {
    (cd "$OUT" && md5sum --quiet -c "$WORK/$1.md5") >/dev/null 2>&1
}

run_engine() {
    local set=$1 line
    line=$("$BENCH" --base-url "$BASE/" --manifest "$WORK/$set.manifest" --out "$OUT" --segments "$SEGMENTS") || {
        echo "engine run failed: $line" >&2; return 1; }
    echo "$line" | awk -v s="$set" '{
        for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        print s, "engine", v["transfer_s"], v["verify_s"], v["total_s"], v["peak_rss_MiB"] }' >> "$RESULTS"
}

# The physical limit of "verified": md5sum alone on the (cached) source file.
run_md5sum() {
    local t0 t1
    t0=$(now)
    md5sum "$DATA/big.bin" > /dev/null
    t1=$(now)
    echo "big md5sum $(elapsed "$t0" "$t1") 0 $(elapsed "$t0" "$t1") -" >> "$RESULTS"
}

run_aria2c() {
    local set=$1 t0 t1 input="$WORK/aria2.input"
    if [ "$set" = big ]; then
        printf '%s\n  out=big.bin\n' "$BASE/big.bin" > "$input"
    else
        : > "$input"
        while read -r _ path; do printf '%s\n  out=%s\n' "$BASE/$path" "$path" >> "$input"; done < "$WORK/small.md5"
    fi
    t0=$(now)
    aria2c -q -j 1 -x "$SEGMENTS" -s "$SEGMENTS" -k 1M --allow-overwrite=true --auto-file-renaming=false \
        -d "$OUT" -i "$input"
    t1=$(now)
    check_sums "$set" || { echo "aria2c produced wrong files" >&2; return 1; }
    echo "$set aria2c $(elapsed "$t0" "$t1") 0 $(elapsed "$t0" "$t1") -" >> "$RESULTS"
}

run_curl() {
    local set=$1 t0 t1 t2 config="$WORK/curl.config"
    : > "$config"
    while read -r _ path; do
        printf 'url = "%s"\noutput = "%s"\n' "$BASE/$path" "$OUT/$path" >> "$config"
    done < "$WORK/$set.md5"
    mkdir -p "$OUT/small"
    t0=$(now)
    curl -sf -K "$config"
    t1=$(now)
    (cd "$OUT" && md5sum --quiet -c "$WORK/$set.md5") || { echo "curl produced wrong files" >&2; return 1; }
    t2=$(now)
    echo "$set curl+md5sum $(elapsed "$t0" "$t1") $(elapsed "$t1" "$t2") $(elapsed "$t0" "$t2") -" >> "$RESULTS"
}

clear_out() { rm -rf "$OUT"; mkdir -p "$OUT"; }

TOOLS=(engine aria2c curl)
for round in $(seq "$ROUNDS"); do
    for set in big small; do
        # Rotate the order each round so that no tool always runs first.
        for k in 0 1 2; do
            tool=${TOOLS[$(((k + round) % 3))]}
            echo "round $round/$ROUNDS: $set, $tool" >&2
            clear_out
            # Let the previous run's deletion and writeback settle, so that no
            # run pays for another one's disk work.
            sync
            warm "$set"
            "run_$tool" "$set"
        done
    done
    sync
    warm big
    run_md5sum
done
clear_out

# Killed at half-way and continued: the engine, held to 256 MiB/s (a network
# slower than the disk), is killed with SIGKILL once half of the file has been
# written (the file's allocated blocks, which grow with every write into the
# page cache, whatever the load of the machine), then run again with
# --continue; the second run reports the bytes it fetched.
echo "resume run: 1 GiB killed with SIGKILL at 50 %, then continued" >&2
sync
warm big
"$BENCH" --base-url "$BASE/" --manifest "$WORK/big.manifest" --out "$OUT" --segments "$SEGMENTS" --limit 256M \
    --label killed > /dev/null 2>&1 &
KILLED_PID=$!
HALF_BLOCKS=$(($(stat -c %s "$DATA/big.bin") / 2 / 512))
for _ in $(seq 6000); do
    blocks=$(stat -c %b "$OUT/big.bin" 2>/dev/null || echo 0)
    [ "$blocks" -ge "$HALF_BLOCKS" ] && break
    kill -0 "$KILLED_PID" 2>/dev/null || break
    sleep 0.02
done
kill -9 "$KILLED_PID" 2>/dev/null || true
wait "$KILLED_PID" 2>/dev/null || true
RESUME_LINE=$("$BENCH" --base-url "$BASE/" --manifest "$WORK/big.manifest" --out "$OUT" --segments "$SEGMENTS" \
    --continue --label continued) || { echo "continued run failed: $RESUME_LINE" >&2; RESUME_LINE=""; }
check_sums big || { echo "continued run produced a wrong file" >&2; RESUME_LINE=""; }
clear_out

# Disk slower than the network: every write to the downloaded file is held
# back by 0.1 ms (strace fault injection; the engine writes in 16 KiB pieces,
# so the disk takes about 160 MB/s at best), so that the engine's writer falls
# behind and back-pressure has to bound its memory.
SLOW_LINE=""
if [ "$SLOW_DISK" = 1 ]; then
    echo "slow-disk run: 1 GiB, writes to the file delayed by 0.1 ms each" >&2
    sync
    warm big
    SLOW_LINE=$(strace -f -qq -o /dev/null -P "$OUT/big.bin" -e trace=write,pwrite64 \
        -e inject=write:delay_exit=100 -e inject=pwrite64:delay_exit=100 \
        "$BENCH" --base-url "$BASE/" --manifest "$WORK/big.manifest" --out "$OUT" --segments "$SEGMENTS" --label slow-disk) || {
        echo "slow-disk run failed: $SLOW_LINE" >&2; SLOW_LINE=""; }
    clear_out
fi

echo "runs (set tool transfer_s verify_s total_s peak_rss_MiB):" >&2
cat "$RESULTS" >&2

BIG_BYTES=$(stat -c %s "$DATA/big.bin")
SMALL_BYTES=$(cat "$DATA"/small/*.bin | wc -c)

awk -v segs="$SEGMENTS" -v rounds="$ROUNDS" -v bigb="$BIG_BYTES" -v smallb="$SMALL_BYTES" -v slow="$SLOW_LINE" \
    -v resumed="$RESUME_LINE" '
function median(list,    n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
    key = $1 SUBSEP $2
    tr[key] = tr[key] " " $3; ve[key] = ve[key] " " $4; to[key] = to[key] " " $5
    if ($6 != "-" && $6 + 0 > rss[key] + 0) rss[key] = $6
}
END {
    bytes["big"] = bigb; bytes["small"] = smallb
    label["big"] = "1 GiB"; label["small"] = "64 x 16 MiB"
    printf "\nDownload benchmark: %d connection(s) per file, median of %d interleaved run(s), page cache warm\n\n", segs, rounds
    printf "%-12s %-13s %10s %10s %10s %10s %10s %10s\n", "files", "tool", "transfer s", "MB/s", "verify s", "total s", "total MB/s", "peak RSS"
    n = split("engine aria2c curl+md5sum md5sum", tools, " ")
    for (s = 1; s <= 2; s++) {
        set = s == 1 ? "big" : "small"
        for (t = 1; t <= n; t++) {
            key = set SUBSEP tools[t]
            if (!(key in tr)) continue
            T = median(tr[key]); V = median(ve[key]); A = median(to[key])
            med[key, "t"] = T; med[key, "a"] = A
            printf "%-12s %-13s %10.3f %10.1f %10.3f %10.3f %10.1f %10s\n", label[set], tools[t], T, bytes[set] / 1e6 / T, V, A,
                bytes[set] / 1e6 / A, (key in rss) ? sprintf("%.1f MiB", rss[key]) : "-"
            if (tools[t] == "engine" && rss[key] + 0 > peak + 0) peak = rss[key]
        }
    }
    if (slow != "") {
        split(slow, f, " ")
        for (i in f) { split(f[i], kv, "="); sv[kv[1]] = kv[2] }
        printf "%-12s %-13s %10.3f %10.1f %10.3f %10.3f %10.1f %10s\n", "1 GiB", "engine, slow disk", sv["transfer_s"],
            sv["transfer_MBps"], sv["verify_s"], sv["total_s"], sv["total_MBps"], sprintf("%.1f MiB", sv["peak_rss_MiB"])
        if (sv["peak_rss_MiB"] + 0 > peak + 0) peak = sv["peak_rss_MiB"]
    }
    # Throughput ratios: above 1 means the engine is faster. Against curl+md5sum
    # the transfer plus verification of both sets counts.
    rBig = med["big", "engine", "t"] > 0 ? med["big", "aria2c", "t"] / med["big", "engine", "t"] : 0
    rSmall = med["small", "engine", "t"] > 0 ? med["small", "aria2c", "t"] / med["small", "engine", "t"] : 0
    eAll = med["big", "engine", "a"] + med["small", "engine", "a"]
    cAll = med["big", "curl+md5sum", "a"] + med["small", "curl+md5sum", "a"]
    printf "\nengine vs aria2c: %.2f (1 GiB), %.2f (64 files); engine vs curl+md5sum: %.2f; peak RSS %.0f MiB\n",
        rBig, rSmall, (eAll > 0 ? cAll / eAll : 0), peak
    # Time until 1 GiB is verified, against md5sum alone on the same file (1.00 is the limit).
    if (med["big", "md5sum", "a"] > 0)
        printf "1 GiB verified in %.2f x the time of md5sum alone (%.3f s against %.3f s)\n",
            med["big", "engine", "a"] / med["big", "md5sum", "a"], med["big", "engine", "a"], med["big", "md5sum", "a"]
    if (resumed != "") {
        split(resumed, f, " ")
        for (i in f) { split(f[i], kv, "="); rv[kv[1]] = kv[2] }
        printf "killed at 50 %% and continued: fetched %.1f %% of the file again (%d bytes), verified complete=%d\n",
            100 * rv["fetched_bytes"] / bigb, rv["fetched_bytes"], rv["complete"]
    }
}' "$RESULTS"

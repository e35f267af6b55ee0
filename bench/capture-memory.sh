#!/usr/bin/env bash
# What 100 capture nodes with held gates cost in memory through the real bundle: renders SECONDS (40
# unless given) in real time with `brisel-host render --real-time`, each node recording two ramps of its
# own, and prints the host's resident memory (VmRSS) every 5 s, then the takes written. A take streams to
# disk while it grows, so the figure stays flat after the first seconds.
#   bench/capture-memory.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-40}
build=${2:-$top/build/main}
host=$build/tools/brisel-host/brisel-host
bundle=$(ls -d "$build"/editions/pellix/*_artefacts/*/VST3/"Brisel Pellix.vst3" | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

graph='[[0,1,"root"],[3,1,"channel",0],[0,2,"add"],[2,1,2,0],[0,3,"const"],[3,3,"value",1],[0,4,"const"],[3,4,"value",120]'
for k in $(seq 0 99); do
    id=$((10 + 5 * k))
    graph+=",[0,$id,\"brisel::capture\"],[2,2,$id,0]"
    for ramp in 1 2; do
        graph+=",[0,$((id + ramp)),\"phasor\"],[0,$((id + 2 + ramp)),\"const\"],[3,$((id + 2 + ramp)),\"value\",$((50 + 3 * k + ramp))]"
        graph+=",[2,$((id + ramp)),$((id + 2 + ramp)),0]"
    done
    graph+=",[2,$id,3,0],[2,$id,4,0],[2,$id,$((id + 1)),0],[2,$id,$((id + 2)),0]"
done
echo "$graph,[4,[1]],[5]]" >"$work/captures.json"

export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
"$host" render "$bundle" --out "$work/out.wav" --graph "$work/captures.json" --seconds "$seconds" --rate 48000 \
    --block 512 --real-time >"$work/report.json" 2>"$work/log.txt" &
pid=$!
for ((t = 5; t <= seconds; t += 5)); do
    sleep 5
    kill -0 "$pid" 2>/dev/null || break
    echo "t=${t}s rss=$(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status) takes-in-progress=$(find "$work/cache" -name '.*.part' 2>/dev/null | wc -l)"
done
wait "$pid"
echo "report: $(cat "$work/report.json")"
echo "takes written: $(find "$work/cache" -name '*.wav' | wc -l), $(du -sh "$work/cache" | cut -f1) on disk"
echo "load: $(uptime)"

#!/usr/bin/env bash
# Reads the generated RWX corpus with our reader (rwx_bench, in-process,
# Google Benchmark) and with the three-rwx-loader package on Node (in-process,
# parse only, after warm-up), back to back, and prints both rates and their
# ratio. Neither side counts start-up, file reading or corpus generation.
# Usage: bench/engine/rwx-peer-compare.sh [release build folder] [peer seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-rwx-rel}
seconds=${2:-3}

for tool in rwx_bench rwx_corpus_write; do
  if [ ! -x "$build/bin/$tool" ]; then
    echo "missing $build/bin/$tool: build the targets rwx_bench and rwx_corpus_write (Release) first" >&2
    exit 1
  fi
done
if [ ! -d "$here/node/node_modules/three-rwx-loader" ]; then
  (cd "$here/node" && npm install --no-audit --no-fund --silent)
fi

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$build/bin/rwx_corpus_write" "$corpus"

ours=$("$build/bin/rwx_bench" --benchmark_filter=BM_RwxReadBuildFlatten --benchmark_format=json)
peer=$(node "$here/node/peer-bench.mjs" "$corpus" "$seconds")

OURS="$ours" PEER="$peer" node -e '
const ours = JSON.parse(process.env.OURS).benchmarks[0];
const peer = JSON.parse(process.env.PEER);
const oursMBps = ours.bytes_per_second / 1e6;
console.log(`corpus: ${ours.corpus_MB.toFixed(2)} MB in 240 models, single thread, in-process`);
console.log(`quelora RWX reader:  ${oursMBps.toFixed(1)} MB/s (${ours["tris/model"].toFixed(0)} triangles/model)`);
console.log(`three-rwx-loader:    ${peer.MBps.toFixed(1)} MB/s (${peer.trianglesPerModel.toFixed(0)} triangles/model)`);
console.log(`ratio:               ${(oursMBps / peer.MBps).toFixed(1)}x`);
'

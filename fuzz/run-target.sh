#!/usr/bin/env bash
# Runs one fuzz target for a bounded time: run-target.sh BINARY SECONDS WORKDIR SEEDS [DICT] [ARGS...]
# New inputs go to WORKDIR/corpus (the seed folder is only read), findings to WORKDIR/findings.
# Exits non-zero on any finding: crash, sanitizer report, leak, timeout or running out of memory.
set -euo pipefail
binary=$1 seconds=$2 work=$3 seeds=$4 dictionary=${5:-}
shift $(( $# < 5 ? $# : 5 ))

mkdir -p "$work/corpus" "$work/findings"
# Leaks are checked once at exit (LeakSanitizer), not after every input: the app's logger frees
# on its own thread, which would make libFuzzer scan the whole heap after most inputs.
args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -detect_leaks=0 -print_final_stats=1
      -artifact_prefix="$work/findings/")
[ -n "$dictionary" ] && args+=(-dict="$dictionary")
corpora=("$work/corpus")
[ -d "$seeds" ] && corpora+=("$seeds")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:handle_abort=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if ! "$binary" "${args[@]}" "$@" "${corpora[@]}"; then
  echo "FINDING in $(basename "$binary"): reproduce with $binary $work/findings/<file>" >&2
  ls -l "$work/findings" >&2
  exit 1
fi

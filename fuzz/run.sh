#!/usr/bin/env bash
# Runs every fuzz target of a build for a fixed time each, starting from its
# committed seed corpus and dictionary; fails when any target finds anything
# (a crash, a sanitizer report, a leak, a check of the target, a time-out).
#
#   bash fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# New inputs go to BUILD_DIR/fuzz-corpus/<target> (kept between runs, never
# into the committed seeds); findings to BUILD_DIR/fuzz-findings/.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
seconds=${2:?seconds per target}
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_base64 fuzz_convert fuzz_csv fuzz_mail_replies fuzz_directives fuzz_displays fuzz_state_file fuzz_spool fuzz_log_replay fuzz_serve_payloads fuzz_serve_config)
fi

# Longest input per target: the mail peer's replies must fit the socket
# buffers, and the board targets gain little from longer streams.
max_len() {
  case $1 in
    fuzz_directives|fuzz_displays) echo 512 ;;
    *) echo 4096 ;;
  esac
}

failed=()
mkdir -p "$build/fuzz-findings"
for t in "${targets[@]}"; do
  work=$build/fuzz-corpus/$t
  log=$build/fuzz-findings/$t.log
  mkdir -p "$work"
  # -close_fd_mask=1: the PWM class prints its duty word on standard output.
  # -timeout=5: an input that waits out any of the mail client's 10-second
  # budgets is a finding.
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
      -len_control=0 -close_fd_mask=1 -dict="fuzz/$t.dict" -artifact_prefix="$build/fuzz-findings/$t-" \
      "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "$t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1), nothing found"
  else
    echo "$t: FOUND something (log: $log)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}"
  exit 1
fi

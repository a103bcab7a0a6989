#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan, UBSan) and runs every fuzz target: each
# folder fuzz/NAME/ with a corpus/ is one target, built as fuzz_NAME into build/fuzz/fuzz-bin.
#
#   scripts/fuzz.sh --seconds 5            each target for 5 s (what CI does)
#   scripts/fuzz.sh --runs 10000000 [NAME...]
#
# New inputs found go to build/fuzz/corpus/NAME (the seeds in the repo stay as they are); a
# crash leaves its input in build/fuzz/findings/NAME and makes the script fail. A target may
# give extra libFuzzer flags in fuzz/NAME/flags (one line).
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time=10)
names=()
while (($#)); do
  case "$1" in
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) names+=("$1"); shift ;;
  esac
done
if ((${#names[@]} == 0)); then
  for corpus in fuzz/*/corpus; do
    names+=("$(basename "$(dirname "$corpus")")")
  done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${names[@]/#/fuzz_}" -j "$(nproc)"

status=0
for name in "${names[@]}"; do
  work=build/fuzz/corpus/$name
  findings=build/fuzz/findings/$name
  mkdir -p "$work" "$findings"
  flags=()
  if [[ -f fuzz/$name/flags ]]; then
    read -r -a flags <"fuzz/$name/flags"
  fi
  echo "== fuzzing $name (${limit[*]} ${flags[*]})"
  if ! build/fuzz/fuzz-bin/"$name" "${limit[@]}" "${flags[@]}" -artifact_prefix="$findings/" \
      -print_final_stats=1 "$work" "fuzz/$name/corpus" 2>"build/fuzz/$name.log"; then
    echo "!! $name found a fault; see build/fuzz/$name.log and $findings" >&2
    tail -n 40 "build/fuzz/$name.log" >&2
    status=1
  fi
  grep -E "^stat::number_of_executed_units|^stat::average_exec_per_sec" "build/fuzz/$name.log" || true
done
exit $status

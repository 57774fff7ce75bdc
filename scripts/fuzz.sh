#!/usr/bin/env bash
# Builds the libFuzzer entry points (clang, ASan+UBSan, -DTAV_FUZZ=ON) in their own build folder and
# runs each for a while, a few at once at idle priority, then prints a line per entry point: the
# inputs run, their rate, the coverage reached and what was found.
# Usage: fuzz.sh [entry point...]     (default: every entry point of the build)
# FUZZ_SECONDS (default 600) is each run's length, FUZZ_AT_ONCE (default 3) how many run together,
# FUZZ_BUILD_DIR (default build-fuzz) the build folder, JOBS (default: all cores) the build's jobs;
# PART=build only builds, PART=run only runs what such a build left. FUZZ_FLAGS adds libFuzzer
# flags to every run: -entropic=0 ran the worker's request loop seven times as fast (its feature
# bookkeeping took most of each input's time), with more coverage in ten minutes.
# Each run works on a copy of its committed seeds (in <build>/fuzz-runs/<name>), so that the inputs
# it adds stay out of the repository; what it finds is written there too. A finding is minimised by
# hand (`<program> -minimize_crash=1 <input>`) and goes into the seeds under a name that says what it
# was (CONTRIBUTING.md, "Fuzzing").
# Every run has a memory limit: an input that takes more than 2 GiB in all, or asks for more than
# that at once, is a finding, as a reader of outside input must bound what an input may cost.
# The build is -O0 as the test build is: a run sees fewer inputs than an optimised one would, but
# the build takes a fraction of the time.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$top/build-fuzz}"
jobs="${JOBS:-$(nproc)}"
seconds="${FUZZ_SECONDS:-600}"
at_once="${FUZZ_AT_ONCE:-3}"
part="${PART:-all}"
memory_mb=2048

if [[ "$part" != run ]]; then
  source "$top/scripts/ccache-env.sh"
  CC=clang-16 CXX=clang++-16 cmake --log-level=WARNING -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAV_FUZZ=ON -DCMAKE_C_FLAGS_RELEASE=-O0 -DCMAKE_CXX_FLAGS_RELEASE=-O0 -DTAV_TEST_OPTIMIZE=-O0 \
    -DTAV_LIBRARY_PCH=ON -DCMAKE_EXE_LINKER_FLAGS="--ld-path=ld.lld-16 -no-pie"
  # tav_fuzzer (cmake/TavHelpers.cmake) lists each entry point in <build>/fuzzers/<name>: its program
  # on the first line, its seeds' folder on the second.
  mapfile -t targets < <(find "$build/fuzzers" -type f -printf '%f\n' | sort)
  if (($# > 0)); then targets=("$@"); fi
  cmake --build "$build" --parallel "$jobs" --target "${targets[@]}" -- --quiet
fi
[[ "$part" == build ]] && exit 0

names=("$@")
if ((${#names[@]} == 0)); then mapfile -t names < <(find "$build/fuzzers" -type f -printf '%f\n' | sort); fi
source "$top/scripts/sanitizer-env.sh"

runs="$build/fuzz-runs"
read -ra extra_flags <<<"${FUZZ_FLAGS:-}"
run_one() {
  local name="$1" program seeds work
  { read -r program; read -r seeds; } <"$build/fuzzers/$name"
  work="$runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/found"
  cp -R "$seeds/." "$work/corpus/"
  # What a run found is read from the files it leaves in found/ (crashes, leaks, timeouts, inputs
  # over the memory limit), its figures from its log.
  nice -n 19 "$program" -max_total_time="$seconds" -rss_limit_mb="$memory_mb" -malloc_limit_mb="$memory_mb" \
    -timeout=30 -print_final_stats=1 "${extra_flags[@]}" -artifact_prefix="$work/found/" "$work/corpus" \
    >"$work/log" 2>&1 || true
}

for name in "${names[@]}"; do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
  echo "fuzz: $name for ${seconds} s"
  run_one "$name" &
done
wait

status=0
printf '%-28s %7s %10s %8s %7s %8s  %s\n' "entry point" seconds inputs "inputs/s" cov ft found
for name in "${names[@]}"; do
  log="$runs/$name/log"
  took="$(grep -oP '^Done [0-9]+ runs in \K[0-9]+' "$log" || echo -)"
  inputs="$(grep -oP '^stat::number_of_executed_units:\s+\K[0-9]+' "$log" || echo -)"
  rate="$(grep -oP '^stat::average_exec_per_sec:\s+\K[0-9]+' "$log" || echo -)"
  cov="$(grep -oP 'cov: \K[0-9]+' "$log" | tail -1 || true)"
  ft="$(grep -oP 'ft: \K[0-9]+' "$log" | tail -1 || true)"
  found="$(find "$runs/$name/found" -type f -printf '%f ' 2>/dev/null)"
  if [[ -n "$found" ]]; then status=1; fi
  printf '%-28s %7s %10s %8s %7s %8s  %s\n' "$name" "$took" "$inputs" "$rate" "${cov:--}" "${ft:--}" "${found:-nothing}"
done
if ((status != 0)); then echo "fuzz: findings above, in $runs/<name>/found (the run's log beside it)" >&2; fi
exit "$status"

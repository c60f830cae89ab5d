#!/bin/bash
# A whole vantor command (10 destinations on a tmpfs, -s 1024k -n 20 -L -v)
# against a shell loop making the same copies out and back with cp and the
# same compares with cmp; both timed in this run, best of 3. Also the peak
# memory of the vantor run.
#
#   bench/command_bench.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: command_bench.sh BUILD_DIR}
vantor=$(cd "$build" && pwd)/vantor
[ -x "$vantor" ] || { echo "no vantor in $build" >&2; exit 1; }

reps=20
dests=10
rounds=3
time_target=0.33
memory_target_kib=8192

# shellcheck source=bench/scratch_lib.sh
. "$(dirname "$0")/scratch_lib.sh"
scratch_dir 512m vb

list=""
for ((d = 0; d < dests; d++)); do
  # Short names: the whole -t list must stay within 199 characters.
  mkdir -p "$base/d$d" "$base/c/d$d" "$base/v"
  list+="$base/d$d "
done
cd "$base"

now() { date +%s.%N; }

run_vantor() {
  (cd "$base/v" && "$vantor" M1 -t "$list" -s 1024k -n "$reps" -L -v "$@" > out.txt) || {
    echo "vantor failed:" >&2; tail -5 "$base/v/out.txt" >&2; exit 1; }
  local passes
  passes=$(grep -c 'Compare\.\.PASS$' "$base/v/out.txt")
  [ "$passes" = $((reps * dests * 2)) ] || { echo "vantor: $passes passes" >&2; exit 1; }
  rm -f "$base/v/vantor.log"
}

run_loop() {
  cd "$base/c"
  head -c 1048576 /dev/urandom > M1
  for ((r = 0; r < reps; r++)); do
    for ((d = 0; d < dests; d++)); do
      cp M1 "d$d/M1"
      cmp -s M1 "d$d/M1"
      cp "d$d/M1" M1.bac
      cmp -s M1 M1.bac
    done
  done
  cd "$base"
}

best_v=""
best_c=""
best_b=""
for ((round = 0; round < rounds; round++)); do
  t0=$(now); run_vantor; t1=$(now)
  tv=$(echo "$t1 - $t0" | bc -l)
  # The same with the largest transfer buffer: the cost of the default -b
  # range (1..1024, so small reads and writes) apart from the rest.
  t0=$(now); run_vantor -b 20k..20k; t1=$(now)
  tb=$(echo "$t1 - $t0" | bc -l)
  if [ -z "$best_b" ] || (( $(echo "$tb < $best_b" | bc -l) )); then best_b=$tb; fi
  t0=$(now); run_loop; t1=$(now)
  tc=$(echo "$t1 - $t0" | bc -l)
  if [ -z "$best_v" ] || (( $(echo "$tv < $best_v" | bc -l) )); then best_v=$tv; fi
  if [ -z "$best_c" ] || (( $(echo "$tc < $best_c" | bc -l) )); then best_c=$tc; fi
done

peak_kib=$( (cd "$base/v" && /usr/bin/time -f %M "$vantor" M1 -t "$list" -s 1024k -n "$reps" -L -v \
  > /dev/null) 2>&1 | tail -1)

ratio=$(echo "$best_v / $best_c" | bc -l)
mem_ratio=$(echo "$peak_kib / $memory_target_kib" | bc -l)
printf 'command: -t <%d dirs on tmpfs> -s 1024k -n %d -L -v   (best of %d)\n' "$dests" "$reps" "$rounds"
printf 'vantor             %8.3f s\n' "$best_v"
printf 'cp/cmp shell loop  %8.3f s\n' "$best_c"
printf 'time ratio vantor/loop  %.3f   (target <= %s) %s\n' "$ratio" "$time_target" \
  "$( (( $(echo "$ratio <= $time_target" | bc -l) )) && echo met || echo NOT met)"
printf 'for comparison, vantor with -b 20k..20k  %.3f s, ratio to the loop %.3f\n' "$best_b" \
  "$(echo "$best_b / $best_c" | bc -l)"
printf 'peak memory        %8d KiB   ratio to 8 MiB %.3f (target <= 1) %s\n' "$peak_kib" "$mem_ratio" \
  "$( (( peak_kib <= memory_target_kib )) && echo met || echo NOT met)"

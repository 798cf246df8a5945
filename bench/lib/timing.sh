# Timing helpers of the side-by-side bench scripts; sourced, not run.

# The best of three wall-clock runs of a command, in seconds. BEST_BEFORE, when set, is run
# before each of them (to remove the previous run's output, say).
best() {
  local best_t=
  for _ in 1 2 3; do
    [ -n "${BEST_BEFORE:-}" ] && eval "$BEST_BEFORE"
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s.%N)
    best_t=$(/usr/bin/python3 -c "import sys; a=float(sys.argv[1])-float(sys.argv[2]); b=sys.argv[3]; print(a if b=='' else min(a,float(b)))" "$e" "$s" "$best_t")
  done
  echo "$best_t"
}

# "NAME: ours X s, theirs Y s, ratio R", and the RATIO line of run-bench's summary.
report() {
  /usr/bin/python3 -c "import sys; o,t=float(sys.argv[2]),float(sys.argv[3]); print(f'{sys.argv[1]}: ours {o:.3f} s, theirs {t:.3f} s, ratio {o/t:.2f}'); print(f'RATIO {sys.argv[1]}: {o/t:.2f}')" "$@"
}

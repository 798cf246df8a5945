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

# Wall seconds of one run of a command, to four digits, with a finer clock than time(1) prints.
# Its output is dropped; its errors show only when it fails, and then so does this.
seconds() {
  local s e err
  err=$(mktemp)
  s=$(date +%s.%N)
  "$@" >/dev/null 2>"$err" || { cat "$err" >&2; rm -f "$err"; return 1; }
  e=$(date +%s.%N)
  rm -f "$err"
  /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.4f}')" "$s" "$e"
}

# The median of the values with DIGITS digits after the point: median DIGITS VALUE...
median() {
  /usr/bin/python3 -c "import sys, statistics; print(f'{statistics.median(float(v) for v in sys.argv[2:]):.{int(sys.argv[1])}f}')" "$@"
}

# The first number divided by the second, to two digits.
ratio() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

# Prints the reference a figure is measured against: a command with its arguments as given, or
# with -f the definition of the shell function that is the reference.
reference() {
  if [ "$1" = -f ]; then
    echo "  reference (function $2):"
    declare -f "$2" | sed 's/^/    /'
  else
    printf '  reference:'
    printf ' %q' "$@"
    echo
  fi
}

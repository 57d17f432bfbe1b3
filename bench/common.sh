# Shared by the benchmark scripts: source it after setting ROOT.

# Sets HOST to the host program: $HOST if given, else the bench build, else
# the default build; exits when there is none.
find_host() {
  if [ -z "${HOST:-}" ]; then
    for b in bench default; do
      if [ -x "$ROOT/build/$b/src/TavrinSignHost" ]; then HOST=$ROOT/build/$b/src/TavrinSignHost; break; fi
    done
  fi
  if [ -z "${HOST:-}" ] || [ ! -x "$HOST" ]; then
    echo "no host binary: build the default or bench preset first, or set HOST" >&2
    exit 1
  fi
}

# Exits unless every tool named is on PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
  done
}

# Seconds between two $EPOCHREALTIME readings, to the millisecond.
elapsed() { python3 -c "print(f'{$2-$1:.3f}')"; }

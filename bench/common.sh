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

# Makes the benchmark inputs in folder $1 (kept between runs): small.pdf,
# large-img.pdf (57 MB of images) and large-pages.pdf (7,200 pages, made by
# qpdf from 200 links to a real 36-page document), and the peers' test PKI
# in $PEERS_DIR/pki. Needs PEERS (../shared/peers) and WORK.
make_inputs() {
  local in=$1 source36=${SOURCE36:-/usr/share/doc/libtasn1-doc/libtasn1.pdf}
  [ -r "$source36" ] || { echo "missing $source36 (package libtasn1-doc)" >&2; exit 1; }
  bash "$PEERS/make_pki.sh" >"$WORK/make_pki.log" 2>&1
  bash "$PEERS/make_nssdb.sh" >"$WORK/make_nssdb.log" 2>&1
  python3 "$PEERS/make_inputs.py" "$in"
  if [ ! -s "$in/large-pages.pdf" ]; then
    mkdir -p "$WORK/links"
    local pages=() i
    for i in $(seq 1 200); do
      ln -sf "$source36" "$WORK/links/c$i.pdf"
      pages+=("$WORK/links/c$i.pdf")
    done
    qpdf --empty --object-streams=generate --pages "${pages[@]}" -- "$in/large-pages.pdf"
  fi
  local f
  for f in "$in"/small.pdf "$in"/large-img.pdf "$in"/large-pages.pdf; do
    printf '%-16s %6s pages %10s bytes\n' "$(basename "$f")" "$(qpdf --show-npages "$f")" "$(stat -c%s "$f")"
  done
}

# Seeds, dictionaries and the run of one fuzz target, shared by
# run-fuzzers.sh (the short runs) and fuzz-long.sh (the long ones). Sourced,
# not run.
#
#   fuzz_seed_folders ROOT WORK NAME   prints the seed folders of target NAME,
#                                      one a line, making what they need in WORK
#   fuzz_dict_args ROOT NAME           prints the -dict= option of NAME, if any
#   fuzz_run ROOT WORK TARGET SECONDS CORPUS ARTIFACTS LOG
#                                      runs TARGET for SECONDS from its seeds,
#                                      keeping new inputs in CORPUS
#
# Nothing is made inside the repository: the corpus PDFs are linked where
# they lie, certificates and PFX files are made with openssl in WORK.

# The password of the PFX seeds; fuzz/fuzz_pfx.cpp imports with the same one.
FUZZ_PFX_PASSWORD="tavrin-fuzz"

# Corpus files under this size seed the PDF targets: larger ones would make
# every mutation slow.
FUZZ_SEED_MAX_BYTES=$((1024 * 1024))

# The shared corpus as an absolute path; fails when it is not there.
fuzz__corpus() {
  cd "$1/../shared/corpus" 2>/dev/null && pwd
}

# WORK/pdf: a link to every corpus PDF under the size limit, read in place
# (the corpus's folders mirrored, so that equal names in two folders stay
# apart; libFuzzer reads seed folders recursively).
fuzz__pdf_links() {
  local root="$1" work="$2" corpus
  [ -d "$work/pdf" ] && return 0
  mkdir -p "$work/pdf"
  corpus="$(fuzz__corpus "$root")" || return 0
  find "$corpus" -type f -iname '*.pdf' -size "-$((FUZZ_SEED_MAX_BYTES / 1024))k" -print0 |
    xargs -0 -r cp -s --parents -t "$work/pdf"
}

# Prints TEXT as a native-messaging frame: a 4-byte little-endian length,
# then the text.
fuzz__frame() {
  local LC_ALL=C header n
  n=${#1}
  printf -v header '\\x%02x\\x%02x\\x%02x\\x%02x' $((n & 255)) $(((n >> 8) & 255)) $(((n >> 16) & 255)) \
    $(((n >> 24) & 255))
  printf "$header%s" "$1"
}

# WORK/frames: each JSON request of fuzz/corpus/json as a frame, and a
# signing request with a stamp for each corpus PDF under 2 KB, so that the
# documents signed are as varied as the corpus.
fuzz__frames() {
  local root="$1" work="$2" file corpus i=0
  [ -d "$work/frames" ] && return 0
  mkdir -p "$work/frames"
  for file in "$root"/fuzz/corpus/json/*; do
    fuzz__frame "$(<"$file")" >"$work/frames/$(basename "$file" .json).frame"
  done
  # Two requests in one input: the loop must answer both.
  cat "$work/frames/ping.frame" "$work/frames/pdf_info.frame" >"$work/frames/two.frame"
  corpus="$(fuzz__corpus "$root")" || return 0
  while IFS= read -r -d '' file; do
    i=$((i + 1))
    fuzz__frame '{"operation":"sign_pdf_a1","pdf_base64":"'"$(base64 -w0 "$file")"'","pdf_name":"c.pdf",'\
'"placement":{"page":0,"x":0.5,"y":0.7,"w":0.4,"h":0.2}}' >"$work/frames/corpus-$i.frame"
  done < <(find "$corpus" -type f -iname '*.pdf' -size -2k -print0)
}

# WORK/pki: small certificates (DER) and PFX files made with openssl: an EC
# root, an ICP-Brasil-like leaf it issued, an RSA self-signed certificate;
# PFX files with and without a MAC and encryption, and one in the legacy
# (3DES) form, all with FUZZ_PFX_PASSWORD.
fuzz__pki() {
  local work="$1"
  [ -d "$work/pki" ] && return 0
  mkdir -p "$work/pki/der" "$work/pki/pfx"
  local d="$work/pki" pass="pass:$FUZZ_PFX_PASSWORD"
  (
    set -e
    cd "$d"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem \
      -days 3650 -subj "/C=BR/O=ICP-Brasil/CN=AC Raiz de Teste" -addext basicConstraints=critical,CA:true
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr \
      -subj "/C=BR/O=ICP-Brasil/OU=Certificado PF A1/OU=Presencial/CN=TITULAR DE TESTE:12345678909"
    openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 -out leaf.pem
    openssl req -x509 -newkey rsa:1024 -nodes -keyout rsa.key -out rsa.pem -days 30 \
      -subj "/CN=Assinante RSA/serialNumber=12345678909/emailAddress=a@b.c"
    for c in root leaf rsa; do openssl x509 -in $c.pem -outform DER -out der/$c.der; done
    openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile root.pem -passout "$pass" -out pfx/aes.pfx
    openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile root.pem -passout "$pass" \
      -keypbe NONE -certpbe NONE -nomac -out pfx/plain.pfx
    openssl pkcs12 -export -inkey rsa.key -in rsa.pem -passout "$pass" -legacy -out pfx/legacy.pfx
    openssl pkcs12 -export -in root.pem -nokeys -passout "$pass" -certpbe NONE -nomac -out pfx/nokey.pfx
  ) >"$d/openssl.log" 2>&1 || { echo "fuzz seeds: openssl failed (see $d/openssl.log)" >&2; return 1; }
}

fuzz_seed_folders() {
  local root="$1" work="$2" name="$3"
  case "$name" in
    fuzz_open | fuzz_parser | fuzz_prepare)
      fuzz__pdf_links "$root" "$work" && echo "$work/pdf" ;;
    fuzz_verify)
      fuzz__pdf_links "$root" "$work" && echo "$work/pdf"
      fuzz__pki "$work" && echo "$work/pki/der" ;;
    fuzz_json)
      echo "$root/fuzz/corpus/json" ;;
    fuzz_request)
      fuzz__frames "$root" "$work" && echo "$work/frames" ;;
    fuzz_cert | fuzz_der)
      fuzz__pki "$work" && echo "$work/pki/der" ;;
    fuzz_pfx)
      fuzz__pki "$work" && echo "$work/pki/pfx" ;;
  esac
}

fuzz_dict_args() {
  local root="$1" name="$2"
  case "$name" in
    fuzz_open | fuzz_parser | fuzz_prepare | fuzz_verify) echo "-dict=$root/fuzz/pdf.dict" ;;
    fuzz_json | fuzz_request) echo "-dict=$root/fuzz/json.dict" ;;
  esac
}

fuzz_run() {
  local root="$1" work="$2" target="$3" seconds="$4" corpus="$5" artifacts="$6" log="$7"
  local name seeds=() folder dict
  name="$(basename "$target")"
  while IFS= read -r folder; do seeds+=("$folder"); done < <(fuzz_seed_folders "$root" "$work" "$name")
  dict="$(fuzz_dict_args "$root" "$name")"
  mkdir -p "$corpus" "$artifacts"
  # -timeout: an input slower than this is a hang. -rss_limit_mb: the
  # host's own limits keep far below it.
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" ${dict:+"$dict"} "$corpus" "${seeds[@]}" >"$log" 2>&1
}

# "cov: N ft: N execs: N exec/s: N" from a run's log.
fuzz_summary() {
  local log="$1"
  local done execs rate
  done="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  echo "$(echo "$done" | grep -oE 'cov: [0-9]+ ft: [0-9]+') execs: ${execs:-?} exec/s: ${rate:-?}"
}

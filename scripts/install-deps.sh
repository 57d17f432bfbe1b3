#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libssl-dev zlib1g-dev libjpeg62-turbo-dev libpng-dev libpoppler-private-dev
  libp11-kit-dev libnss3-dev libcurl4-openssl-dev
  # the Windows host: cross compilers, zlib for them, and Wine for its tests
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  # and its installers (wixl builds them, msiinfo reads them)
  msitools wixl
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 openssl
  # the Unicode table of file names is generated from ICU and tested against it
  libicu-dev
  qpdf poppler-utils mupdf-tools libnss3-tools softhsm2 opensc p11-kit
  valgrind
  # the Debian package (CPack) and the real-browser tests (web-ext, the
  # Firefox test's loader, comes from npm at test time)
  dpkg-dev file chromium firefox-esr
  # release: Authenticode signing of the Windows program and installers, and
  # the extension's icons rendered from their SVG (npm's web-ext lints the
  # extension at test time)
  osslsigncode librsvg2-bin
  # benchmark only (bench/sign_bench.sh): a peer signer, and the real
  # 36-page PDF the 7,200-page input is made of
  libpodofo-utils libtasn1-doc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo $0" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Builds the release artefacts of the checked-out sources into one folder,
# with their SHA-256 sums:
#   TavrinSignHost.exe                          the Windows program
#   TavrinSignHost-<version>-machine.msi        Windows installer, every user
#   TavrinSignHost-<version>-user.msi           Windows installer, one user
#   tavrin-sign-host_<version>_amd64.deb        Debian package
#   tavrin-sign-<version>-chrome.zip            extension, Chrome Web Store
#   tavrin-sign-<version>-firefox.zip           extension, Firefox Add-ons
#   SHA256SUMS                                  sha256sum -c reads it
#
#   scripts/release.sh [-o FOLDER] [-DSETTING=VALUE ...]
# FOLDER defaults to build/release (its build trees beside it, in
# build/release-windows and build/release-linux). The settings go to both
# configurations, for example the code-signing ones:
#   -DTAVRIN_CODESIGN_PFX=cert.pfx -DTAVRIN_CODESIGN_PASSWORD_FILE=password.txt
#   -DTAVRIN_CODESIGN_TIMESTAMP_URL=http://timestamp.example
# All times written into the artefacts are SOURCE_DATE_EPOCH, by default the
# time of the checked-out commit, so the same commit gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=build/release
settings=()
while [ $# -gt 0 ]; do
  case $1 in
    -o) out=$2; shift 2 ;;
    -D*) settings+=("$1"); shift ;;
    *) echo "usage: $0 [-o FOLDER] [-DSETTING=VALUE ...]" >&2; exit 2 ;;
  esac
done
case $out in /*) ;; *) out=$root/$out ;; esac
trees=$out

# Packages record their files' modes, and a build tree's files get the umask.
umask 022
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
version=$(sed -n 's/^project(TavrinSignHost VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

cmake --preset windows -B "$trees-windows" -DTAVRIN_TESTS=OFF -DTAVRIN_REPRODUCIBLE=ON ${settings[@]+"${settings[@]}"}
cmake --build "$trees-windows" --target msi
cmake --preset default -B "$trees-linux" -DTAVRIN_TESTS=OFF -DTAVRIN_REPRODUCIBLE=ON ${settings[@]+"${settings[@]}"}
cmake --build "$trees-linux"
(cd "$trees-linux" && cpack -G DEB >/dev/null)

# The program as the installers hold it (signed, when the build signs).
artefacts=(
  "$trees-windows/packaging/windows/files/TavrinSignHost.exe"
  "$trees-windows/TavrinSignHost-$version-machine.msi"
  "$trees-windows/TavrinSignHost-$version-user.msi"
  "$trees-linux/tavrin-sign-host_${version}_amd64.deb"
  "$trees-linux/extension-packages/tavrin-sign-$version-chrome.zip"
  "$trees-linux/extension-packages/tavrin-sign-$version-firefox.zip"
)
mkdir -p "$out"
names=()
for file in "${artefacts[@]}"; do
  cp "$file" "$out/"
  names+=("$(basename "$file")")
done
(cd "$out" && sha256sum -- "${names[@]}" > SHA256SUMS)
echo "Release artefacts of $(git describe --always --dirty) in $out:"
cat "$out/SHA256SUMS"

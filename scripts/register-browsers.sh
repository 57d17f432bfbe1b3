#!/usr/bin/env bash
# Registers the host with the current user's browsers (Chromium, Google
# Chrome, Microsoft Edge, Brave and Firefox) by copying its native-messaging
# manifests into their per-user folders; --unregister removes them again.
# The manifests come from a build folder or from the installation.
set -euo pipefail

usage() {
  cat <<EOF
Uso: $(basename "$0") [--unregister] [--manifests PASTA]

Registra o Tavrin Sign Host para o usuário atual no Chromium, Google Chrome,
Microsoft Edge, Brave e Firefox. Com --unregister (ou --remover), desfaz o
registro. PASTA contém chromium/<nome>.json e firefox/<nome>.json; por padrão,
os da instalação ou os de build/default.
EOF
}

here="$(cd "$(dirname "$(readlink -f "$0")")" && pwd)"
unregister=0
manifests=""
while [ $# -gt 0 ]; do
  case "$1" in
    --unregister|--remover) unregister=1 ;;
    --manifests) [ $# -ge 2 ] || { usage >&2; exit 2; }; manifests="$2"; shift ;;
    --manifests=*) manifests="${1#--manifests=}" ;;
    -h|--help|--ajuda) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

if [ -z "$manifests" ]; then
  for candidate in "$here/../share/tavrin-sign-host/manifests" "$here/../build/default/browser-manifests"; do
    if [ -d "$candidate" ]; then manifests="$candidate"; break; fi
  done
fi
if [ -z "$manifests" ] || [ ! -d "$manifests" ]; then
  echo "Pasta de manifestos não encontrada${manifests:+: $manifests}. Informe-a com --manifests." >&2
  exit 1
fi

# The one manifest of a kind; its file name is the host's name.
only_manifest() {
  local found=("$manifests/$1"/*.json)
  if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
    echo "Esperado um único manifesto em $manifests/$1." >&2
    exit 1
  fi
  printf '%s\n' "${found[0]}"
}
chromium_manifest="$(only_manifest chromium)"
firefox_manifest="$(only_manifest firefox)"
name="$(basename "$chromium_manifest")"
if [ "$(basename "$firefox_manifest")" != "$name" ]; then
  echo "Os manifestos de $manifests têm nomes diferentes." >&2
  exit 1
fi

# Chromium-family browsers keep their profiles under XDG_CONFIG_HOME (when it
# is an absolute path), Firefox under ~/.mozilla.
: "${HOME:?HOME não está definido}"
config="$HOME/.config"
case "${XDG_CONFIG_HOME:-}" in /*) config="$XDG_CONFIG_HOME" ;; esac
chromium_dirs=(
  "$config/chromium/NativeMessagingHosts"
  "$config/google-chrome/NativeMessagingHosts"
  "$config/microsoft-edge/NativeMessagingHosts"
  "$config/BraveSoftware/Brave-Browser/NativeMessagingHosts"
)
firefox_dirs=("$HOME/.mozilla/native-messaging-hosts")

if [ "$unregister" -eq 1 ]; then
  for dir in "${chromium_dirs[@]}" "${firefox_dirs[@]}"; do
    if [ -e "$dir/$name" ]; then
      rm -f "$dir/$name"
      echo "removido: $dir/$name"
    fi
  done
  exit 0
fi

# Browsers start the host by the absolute path in the manifest: refuse to
# register one that is not there.
host="$(sed -n 's/^ *"path": *"\(.*\)", *$/\1/p' "$chromium_manifest")"
if [ -z "$host" ] || [ ! -x "$host" ]; then
  echo "O Host indicado em $chromium_manifest não existe ou não é executável: ${host:-(sem caminho)}" >&2
  exit 1
fi
if grep -q '"allowed_origins": \[\]' "$chromium_manifest"; then
  echo "Aviso: o manifesto não autoriza nenhuma extensão do Chromium (TAVRIN_CHROMIUM_EXTENSION_IDS)." >&2
fi
if grep -q '"allowed_extensions": \[\]' "$firefox_manifest"; then
  echo "Aviso: o manifesto não autoriza nenhuma extensão do Firefox (TAVRIN_FIREFOX_EXTENSION_ID)." >&2
fi

# A copy renamed into place, so a browser never reads half a file.
place() {
  local source="$1" dir="$2"
  mkdir -p "$dir"
  install -m 0644 "$source" "$dir/.$name.tmp"
  mv -f "$dir/.$name.tmp" "$dir/$name"
  echo "registrado: $dir/$name"
}
for dir in "${chromium_dirs[@]}"; do place "$chromium_manifest" "$dir"; done
for dir in "${firefox_dirs[@]}"; do place "$firefox_manifest" "$dir"; done

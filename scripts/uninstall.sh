#!/usr/bin/env bash
# make uninstall: removes what cmake --install put in place (the files
# its manifests list, under DESTDIR if set: BUILD_DIR/install_manifest.txt
# for a whole install, install_manifest_COMPONENT.txt for one component),
# then the directories of this project's own that are left empty
# (include/cgibind, share/doc/cgibind).
#
#   scripts/uninstall.sh MANIFEST...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 MANIFEST..." >&2; exit 2; }
for manifest in "$@"; do
  if [ ! -f "$manifest" ]; then
    echo "$manifest not found: nothing was installed from there (make install writes it)" >&2
    exit 1
  fi
done
dirs=()
for manifest in "$@"; do
  # The manifest's last line has no line feed.
  while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    path="${DESTDIR:-}$file"
    if [ -e "$path" ] || [ -L "$path" ]; then
      rm -f -- "$path"
      echo "removed $path"
    fi
    case "$(basename "$(dirname "$path")")" in
      cgibind | libcgibind*) dirs+=("$(dirname "$path")") ;;
    esac
  done <"$manifest"
done
for d in $(printf '%s\n' "${dirs[@]+"${dirs[@]}"}" | sort -u); do
  rmdir -- "$d" 2>/dev/null && echo "removed $d/" || true
done

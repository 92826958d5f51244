#!/usr/bin/env bash
# Lists every #include "<folder>/..." whose folder stands above the including
# file's folder in QX_FOLDERS (CMakeLists.txt), stand-in engines in their
# subfolders included.
# Prints nothing and exits 0 when the layers hold. With --deps it prints the
# folders each folder includes from instead.
set -euo pipefail
cd "$(dirname "$0")/.."
order=$(sed -n 's/^set(QX_FOLDERS \(.*\))$/\1/p' CMakeLists.txt)
[ -n "$order" ] || { echo "QX_FOLDERS not found in CMakeLists.txt" >&2; exit 2; }
declare -A rank
i=0
for f in $order; do rank[$f]=$i; i=$((i + 1)); done
status=0
for folder in $order; do
  [ -d "$folder" ] || continue
  declare -A uses=()
  while IFS= read -r file; do
    while IFS= read -r line; do
      inc=${line#*\"}; inc=${inc%\"*}; target=${inc%%/*}
      [ -n "${rank[$target]:-}" ] || continue
      uses[$target]=1
      if [ "${rank[$target]}" -gt "${rank[$folder]}" ] && [ "${1:-}" != --deps ]; then
        echo "$file: includes $inc from above $folder/"
        status=1
      fi
    done < <(grep -hoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" || true)
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \))
  if [ "${1:-}" = --deps ]; then
    echo "$folder: $(for u in "${!uses[@]}"; do [ "$u" != "$folder" ] && echo "$u"; done | sort | tr '\n' ' ')"
  fi
  unset uses
done
exit $status

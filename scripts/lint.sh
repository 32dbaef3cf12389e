#!/usr/bin/env bash
# Every C++ file of the tree laid out as the project's .clang-format says;
# then clang-tidy with the project's .clang-tidy over every source file the
# native build compiles (from its compile_commands.json): the command, its tools and
# the fuzz targets. Test harnesses (tests/, bench/), generated files and
# anything outside the tree are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t layout < <(git ls-files '*.cpp' '*.h')
if ! findings=$(clang-format --dry-run --Werror "${layout[@]}" 2>&1); then
  head -40 <<<"$findings" >&2
  echo "clang-format: the files above are not laid out as .clang-format says;" \
       "clang-format -i lays them out" >&2
  exit 1
fi
echo "clang-format: clean (${#layout[@]} files)"
cmake --preset ci -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
root=$PWD
mapfile -t sources < <(python3 - "$root" <<'PY'
import json, os, sys
root = sys.argv[1]
seen = set()
for entry in json.load(open(os.path.join(root, "build", "compile_commands.json"))):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    top = relative.split(os.sep)[0]
    if relative.startswith("..") or top.startswith("build") or top in ("tests", "bench"):
        continue
    if relative not in seen:
        seen.add(relative)
        print(relative)
PY
)
((${#sources[@]})) || { echo "clang-tidy: no sources in build/compile_commands.json" >&2; exit 1; }
status=0
printf '%s\n' "${sources[@]}" |
  xargs -P "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" -n 4 clang-tidy -p build --quiet > build/clang-tidy.log 2>&1 || status=$?
grep -v ' warnings generated\.$' build/clang-tidy.log || true
if ((status)); then
  echo "clang-tidy: findings above" >&2
  exit "$status"
fi
echo "clang-tidy: clean (${#sources[@]} files)"

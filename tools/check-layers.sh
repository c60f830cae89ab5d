#!/bin/sh
# Fails when an #include in a layer points up or sideways. The layers, lowest
# first, are VANTOR_LAYERS in cmake/VantorLayers.cmake (platform <- core <-
# report <- engine <- intake); a file in src/<layer>/ may include its own
# folder and the layers below it, in either form ("..." or <...>). Programs on
# top (src/main.cpp, src/reader/, ...) and tests/ may include any layer.
# Also refused in a layer: a path out of the folder (".."), a path through
# "src/", test support in product code, and, above platform, the headers
# through which code talks to the operating system.
#
#   tools/check-layers.sh [ROOT]     (ROOT: the tree to check, default this one)
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
layers=$(sed -n 's/^set(VANTOR_LAYERS \(.*\))$/\1/p' "$root/cmake/VantorLayers.cmake")
if [ -z "$layers" ]; then
  echo "check-layers: no set(VANTOR_LAYERS ...) in $root/cmake/VantorLayers.cmake" >&2
  exit 2
fi
# The folders of src/: an include whose first part names one is the program's own.
folders=$(cd "$root/src" && find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||' | sort)

# One awk over every file of every layer: each include against the rule.
report=$(
  for layer in $layers; do
    [ -d "$root/src/$layer" ] || continue
    find "$root/src/$layer" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) | sort
  done | awk -v root="$root" -v layers="$layers" -v folders="$(echo $folders)" '
    BEGIN {
      n = split(layers, order, " ")
      for (i = 1; i <= n; i++) rank[order[i]] = i
      split(folders, f, " ")
      for (i in f) folder[f[i]] = 1
    }
    {
      file = $0
      rel = substr(file, length(root) + 2)
      split(rel, part, "/")
      layer = part[2]
      own = rank[layer]
      product = file !~ /_test\.cpp$/
      num = 0
      while ((getline line < file) > 0) {
        num++
        if (line !~ /^[ \t]*#[ \t]*include[ \t]*[<"]/) continue
        target = line
        sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", target)
        sub(/[">].*$/, "", target)
        head = target
        sub(/\/.*$/, "", head)
        where = rel ":" num ": "
        if (target ~ /\.\./) { print where "\"" target "\" leaves the folder; include <layer>/<name>.h"; continue }
        if (target ~ /^src\//) { print where "\"" target "\" goes through src/; include <layer>/<name>.h"; continue }
        if (product && (head == "support" || head == "tests")) {
          print where "\"" target "\" is test support, not product code"; continue
        }
        if (product && own > 1 && target ~ /^(unistd\.h|fcntl\.h|sys\/.*|filesystem|dirent\.h|termios\.h|spawn\.h|poll\.h)$/) {
          print where "<" target "> talks to the operating system; only platform/ may"; continue
        }
        if (head == target || !(head in folder)) continue
        if (!(head in rank))
          print where "\"" target "\" points up from " layer " to " head "/, a program on top of the layers"
        else if (rank[head] > own)
          print where "\"" target "\" points up from " layer " to " head " (layers: " layers ")"
      }
      close(file)
    }'
)
if [ -n "$report" ]; then
  printf '%s\n' "$report"
  echo "check-layers: $(printf '%s\n' "$report" | wc -l) include(s) break the layer rule" >&2
  exit 1
fi
echo "check-layers: every include in src/ points down ($layers)"

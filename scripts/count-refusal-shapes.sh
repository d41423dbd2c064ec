#!/usr/bin/env bash
# Counts the shapes in which the product code hands back a refused or failed step, so that a
# change which brings them to one shape can show how many were left before and after it.
#   scripts/count-refusal-shapes.sh [tree]     (default: this checkout)
# Each line: the shape, the files (and headers) that use it, and the lines that do.
set -euo pipefail
tree=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$tree"
layers=(common core frontend platform)

count() {
  local name=$1 pattern=$2
  local lines files headers
  lines=$(grep -rEn --include=*.h --include=*.cpp "$pattern" "${layers[@]}" | wc -l || true)
  files=$(grep -rEl --include=*.h --include=*.cpp "$pattern" "${layers[@]}" | wc -l || true)
  headers=$(grep -rEl --include=*.h "$pattern" "${layers[@]}" | wc -l || true)
  printf '%-44s %3s files (%3s headers), %3s lines\n' "$name" "$files" "$headers" "$lines"
}

count 'Parsed<V, Why> and ParsedInput<V>' '\bParsed(Input)?<'
count 'optional<...Refusal>' 'optional<[A-Za-z_:]*Refusal>'
count 'optional<string> as the reason of a refusal' \
  'std::optional<std::string> (Refuse|Validate|Probe|Why|Unsendable|Apply|Describe[A-Za-z]*Instance|[A-Za-z]*Refusal|RefusedSegment)[A-Za-z]*\('
count 'an exit code member set by a step' '\bexit_code_ = '
count 'Kind enums' 'enum class [A-Za-z]*Kind\b'
count 'status results made by a factory' \
  'static [A-Za-z:]*(Result|Outcome|Status) (Ok|Success|Succeeded|Failure|Failed|Refused|Skipped|Deferred)\('

# A declaration may run over several lines: read whole ones.
python3 - "${layers[@]}" <<'PY'
import pathlib, re, sys
decl = re.compile(r'\bbool\s+(?:[A-Za-z_]\w*::)*[A-Z]\w*\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)', re.S)
out = re.compile(r'(?<!const )(std::string|std::optional<std::string>)\s*[&*]\s*\w')
files, headers, hits = set(), set(), 0
for layer in sys.argv[1:]:
    for path in pathlib.Path(layer).rglob('*'):
        if path.suffix not in ('.h', '.cpp'):
            continue
        text = re.sub(r'//[^\n]*', '', path.read_text(errors='replace'))
        for match in decl.finditer(text):
            if out.search(match.group(1)):
                hits += 1
                files.add(path)
                if path.suffix == '.h':
                    headers.add(path)
print('%-44s %3d files (%3d headers), %3d declarations'
      % ('bool with a string out-parameter', len(files), len(headers), hits))
PY

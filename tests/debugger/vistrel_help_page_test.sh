#!/bin/bash
# F1 opens the page matching *VT-0101* beside the program: it is there after a build and holds
# every heading of the manual's debugger chapter, in order.
# Arguments: Vistrel, the chapter (Markdown).
set -u
dir=$(dirname "$1")
chapter="$2"
pages=("$dir"/*VT-0101*.html)
[ -f "${pages[0]}" ] || { echo "FAIL: no help page beside $1"; exit 1; }
want=$(sed -n 's/^#\{1,6\} \(.*\)$/\1/p' "$chapter" | sed 's/`//g')
have=$(sed -n 's/.*<h[1-6][^>]*>\(.*\)<\/h[1-6]>.*/\1/p' "${pages[0]}" | sed 's/<[^>]*>//g' |
  python3 -c 'import html,sys; sys.stdout.write(html.unescape(sys.stdin.read()))')
[ -n "$want" ] || { echo "FAIL: the chapter has no headings"; exit 1; }
if [ "$want" != "$have" ]; then
  echo "FAIL: the help page's headings are not the chapter's"; diff <(echo "$want") <(echo "$have") | head -20
  exit 1
fi

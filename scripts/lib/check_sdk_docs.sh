#!/usr/bin/env bash
# Sourced by the scripts that check what the SDK installs.
#
# check_sdk_docs DOC_DIR SOURCE_DIR: the SDK's documentation folder as a
# package or ZIP installs it (share/doc/libquillon-dev, share/doc/quillon-sdk)
# holds the reference HTML (main page, the SDK's pages, the request layer's
# class, the logger's header), the pages' Markdown text and the example
# consumer as it is in SOURCE_DIR; the HTML loads no script and ships none.
check_sdk_docs() {
  local doc="$1" src="$2" page md
  local pages=(classquillon_1_1RequestLib logger_8h)
  # Every page of docs/sdk, as HTML and as its Markdown text.
  for md in "$src"/docs/sdk/*.md; do
    page=$(basename "$md" .md)
    pages+=("$page")
    cmp -s "$md" "$doc/$page.md" || { echo "$doc/$page.md is not docs/sdk/$page.md" >&2; return 1; }
  done
  for page in "${pages[@]}"; do
    [ -s "$doc/html/$page.html" ] || { echo "no $page.html in $doc/html" >&2; return 1; }
  done
  diff -r "$src/examples/sdk_consumer" "$doc/examples/sdk_consumer" >&2 ||
    { echo "$doc/examples/sdk_consumer is not examples/sdk_consumer" >&2; return 1; }
  if compgen -G "$doc/html/*.js" >/dev/null || grep -rlI "<script" "$doc/html" >&2; then
    echo "the SDK's HTML carries or loads scripts" >&2
    return 1
  fi
  echo "SDK documentation: html/ ($(find "$doc/html" -type f | wc -l) files), the pages, the example"
}

# rename_curl_symbols ARCHIVE HEADER OBJCOPY NM: gives every symbol a static
# libcurl ARCHIVE defines the prefix quillon_ (objcopy --redefine-syms with a
# map made from nm; ELF and COFF alike), and writes HEADER, which code that
# calls that libcurl includes in place of <curl/curl.h> so that its calls name
# the renamed functions. The functions curl.h also defines as macros of themselves
# (curl_easy_setopt and its kin) are renamed again after curl.h.
rename_curl_symbols() {
  local archive="$1" header="$2" objcopy="$3" nm="$4" map name
  map="$(mktemp)"
  # Defined global symbols; COFF prefixes none on x86-64.
  "$nm" -g --defined-only -P "$archive" | awk 'NF >= 2 && $2 ~ /^[A-Z]$/ && $2 != "U" { print $1 }' |
    sort -u | awk '{ print $1 " quillon_" $1 }' >"$map"
  [ -s "$map" ] || { echo "no symbols found in $archive" >&2; rm -f "$map"; return 1; }
  "$objcopy" --redefine-syms="$map" "$archive"
  {
    echo "// Made by scripts/lib/curl_renames.sh: the renamed symbols of this libcurl."
    echo "#pragma once"
    awk '$1 ~ /^curl_/ { print "#define " $1 " " $2 }' "$map"
    echo "#include <curl/curl.h>"
    for name in curl_easy_setopt curl_easy_getinfo curl_share_setopt curl_multi_setopt; do
      if grep -q "^$name " "$map"; then
        echo "#undef $name"
        echo "#define $name quillon_$name"
      fi
    done
  } >"$header"
  rm -f "$map"
}

#!/usr/bin/env bash
# Sourced by the scripts that fetch Debian source packages (apt-get source).
#
# ensure_deb_src: makes sure apt knows where Debian's source packages are.
# The address, suite, options and keyring are taken from the machine's own
# apt sources, so the project names no archive of its own. Every place apt
# reads is asked of apt-config (Dir::Etc::sourcelist, Dir::Etc::sourceparts),
# so APT_CONFIG may point at another apt root.
#
# A Debian entry is a `deb` entry that is signed by Debian's archive keyring
# or by the system keyrings (no signed-by: as debootstrap and the installer
# write it). An existing `deb-src` entry is enough when it is enabled and
# names the release suite of a Debian archive the machine has a `deb` entry
# for; otherwise one `deb-src` entry per Debian archive is written into
# $DEB_SRC_NAME.list (when every Debian entry is a one-line entry) or
# $DEB_SRC_NAME.sources (a deb822 stanza), in the sources folder. Only the
# release suite: its -updates and -security suites may name source versions
# that the archive no longer serves.
#
# After writing, only our entry is refreshed; when apt cannot fetch its source
# index the entry is removed again and the function fails with one line that
# says what the machine's sources were. It never leaves apt unable to read its
# sources, and a second run writes nothing.
#
# Returns non-zero on failure (call it as a command of its own, never inside
# $(...), where a failure would be lost).

DEB_SRC_NAME="quillon-deb-src"

ensure_deb_src() {
  local sourcelist sourceparts lists
  # apt-config shell prints assignments of the resolved paths (/f: a file,
  # /d: a folder with a trailing slash).
  eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d \
    lists Dir::State::lists/d)" || {
    echo "apt-config cannot tell where apt's sources are" >&2
    return 1
  }
  sourceparts="${sourceparts%/}"
  if [ -z "$sourcelist" ] || [ -z "$sourceparts" ]; then
    echo "apt-config names no sources file or folder (Dir::Etc::sourcelist, Dir::Etc::sourceparts)" >&2
    return 1
  fi
  local ours_list="$sourceparts/$DEB_SRC_NAME.list" ours_sources="$sourceparts/$DEB_SRC_NAME.sources"
  local sudo=""
  if [ "$(id -u)" -ne 0 ] && ! { [ -w "$sourceparts" ] && [ -w "${lists:-/}" ]; }; then sudo="sudo"; fi

  # An older version of this script wrote one-line entries into a deb822
  # file, which apt rejects ("Malformed stanza"): that file goes first.
  if [ -f "$ours_sources" ] && grep -Eq '^[[:space:]]*deb(-src)?[[:space:]]' "$ours_sources"; then
    echo "removing $ours_sources: one-line entries in a deb822 file, left by an earlier version of this script" >&2
    $sudo rm -f "$ours_sources" || return 1
  fi

  # apt must be able to read the machine's sources before we add to them.
  local err
  if ! err="$(apt-get indextargets --format '$(FILENAME)' 2>&1 >/dev/null)" || grep -q '^E:' <<<"$err"; then
    printf '%s\n' "$err" >&2
    echo "apt cannot read this machine's sources (above); fix them first: no deb-src entry written" >&2
    return 1
  fi

  local files=() f
  for f in "$sourcelist" "$sourceparts"/*.list "$sourceparts"/*.sources; do
    if [ -f "$f" ]; then files+=("$f"); fi
  done
  # awk reads its standard input when given no file.
  [ "${#files[@]}" -gt 0 ] || files=(/dev/null)
  local plan
  plan="$(deb_src_plan "${files[@]}")" || return 1
  local machine have format entries
  machine="$(sed -n 's/^MACHINE //p' <<<"$plan" | paste -sd ';' - | sed 's/;/; /g')"
  have="$(sed -n 's/^HAVE //p' <<<"$plan" | head -n 1)"
  format="$(sed -n 's/^FORMAT //p' <<<"$plan")"
  entries="$(sed -n 's/^| \{0,1\}//p' <<<"$plan")"
  [ -n "$machine" ] || machine="no deb entry"
  if [ -n "$have" ]; then
    return 0
  fi
  if [ -z "$format" ]; then
    echo "no Debian archive in this machine's apt sources ($machine) to take source packages from:" \
      "a Debian entry is a deb entry signed by debian-archive-keyring or by the system keyrings" >&2
    return 1
  fi

  local ours other
  if [ "$format" = list ]; then ours="$ours_list" other="$ours_sources"; else ours="$ours_sources" other="$ours_list"; fi
  local content
  content="$(
    echo "# Written by the Quillon build scripts (scripts/lib/deb_src.sh) so that"
    echo "# 'apt-get source' finds Debian's source packages; made from this machine's"
    echo "# own Debian entries. Only the release suite: its updates may name source"
    echo "# versions the archive no longer serves. Delete this file to undo."
    printf '%s\n' "$entries"
  )"
  if [ -f "$ours" ] && [ "$(cat "$ours")" = "$content" ] && ! [ -e "$other" ]; then
    return 0
  fi
  $sudo rm -f "$other" || return 1
  printf '%s\n' "$content" | $sudo tee "$ours" >/dev/null || return 1
  echo "wrote $ours (deb-src entries for apt-get source, from: $machine)" >&2

  # Refresh our entry only, keeping the other lists.
  local only=(-o "Dir::Etc::sourcelist=$ours" -o "Dir::Etc::sourceparts=-" -o APT::Get::List-Cleanup=0)
  local why=""
  if ! $sudo apt-get update -q "${only[@]}" >&2; then
    why="apt-get update failed for it (above)"
  elif ! deb_src_indexes_present "${only[@]}"; then
    why="its archive served no source index (Sources) for it"
  fi
  if [ -n "$why" ]; then
    $sudo rm -f "$ours"
    echo "no deb-src entry could be made from this machine's apt sources ($machine): $why; removed $ours again" >&2
    return 1
  fi
}

# deb_src_indexes_present APT-OPTION...: apt has fetched at least one source
# index (Sources) for the sources those options select.
deb_src_indexes_present() {
  local f
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    compgen -G "$f*" >/dev/null && return 0
  done < <(apt-get "$@" indextargets --format '$(FILENAME)' 'Created-By: Sources')
  return 1
}

# deb_src_plan FILE...: reads one-line (.list, and the main sources file) and
# deb822 (.sources) apt sources and prints
#   MACHINE <file>: <type> <uri> <suite>   for every enabled entry
#   HAVE <file>: <uri> <suite>             an existing deb-src entry that counts
#   FORMAT list|sources                    the format of the entries to write
#   | <line>                               the entries to write
deb_src_plan() {
  awk '
    function lc(s) { return tolower(s) }
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    function norm(u) { sub(/\/+$/, "", u); return u }
    function debian_key(signed) { return signed == "" || signed ~ /debian-archive-keyring/ }
    function release_suite(s) { return s !~ /[-\/](security|updates|proposed-updates|backports|backports-sloppy)$/ }
    # add(file, fmt, enabled, type, uri, suite, comps, signed, extra): one
    # entry; extra holds what a written entry carries over (the options of a
    # one-line entry, the other fields of a stanza).
    function add(file, fmt, enabled, type, uri, suite, comps, signed, extra) {
      n++
      E_file[n] = file; E_fmt[n] = fmt; E_on[n] = enabled; E_type[n] = type
      E_uri[n] = uri; E_suite[n] = suite; E_comps[n] = comps; E_signed[n] = signed; E_extra[n] = extra
    }

    # ---- one-line entries: type [options] uri suite [component...]
    function one_line(line, file,    type, opts, rest, w, k, nw, i, kv, signed) {
      sub(/#.*/, "", line)
      line = trim(line)
      if (line == "") return
      type = line; sub(/[ \t].*/, "", type)
      rest = trim(substr(line, length(type) + 1))
      opts = ""
      if (substr(rest, 1, 1) == "[") {
        k = index(rest, "]")
        if (k == 0) return
        opts = trim(substr(rest, 2, k - 2))
        rest = trim(substr(rest, k + 1))
      }
      nw = split(rest, w, /[ \t]+/)
      if ((type != "deb" && type != "deb-src") || nw < 2) return
      signed = ""
      split(opts, kv, /[ \t]+/)
      for (i in kv) if (lc(kv[i]) ~ /^signed-by=/) signed = substr(kv[i], 11)
      rest = ""
      for (i = 3; i <= nw; i++) rest = rest (i > 3 ? " " : "") w[i]
      add(file, "list", 1, type, w[1], w[2], rest, signed, opts)
    }

    # ---- deb822 stanzas: fields in any case, continuation lines, Enabled
    function flush_stanza(file,    t, u, s, nt, nu, ns, i, j, k, on, signed) {
      if (have_field) {
        nt = split(F["types"], t, /[ \t\n]+/)
        nu = split(F["uris"], u, /[ \t\n]+/)
        ns = split(F["suites"], s, /[ \t\n]+/)
        on = lc(trim(F["enabled"])) != "no"
        signed = F["signed-by"]
        gsub(/\n/, " ", signed)
        signed = trim(signed)
        for (i = 1; i <= nt; i++) for (j = 1; j <= nu; j++) for (k = 1; k <= ns; k++)
          if (t[i] != "" && u[j] != "" && s[k] != "")
            add(file, "sources", on, t[i], u[j], s[k], trim(F["components"]), signed, extra)
      }
      delete F
      have_field = 0; extra = ""; last = ""
    }
    function stanza_line(line, file,    name, value) {
      if (line ~ /^#/) return
      if (line ~ /^[ \t]*$/) { flush_stanza(file); return }
      if (line ~ /^[ \t]/) {
        if (last == "") return
        F[last] = F[last] "\n" line
        if (last_extra) extra = extra "\n" line
        return
      }
      if (line !~ /^[^ \t:]+:/) return
      name = line; sub(/:.*/, "", name)
      value = substr(line, length(name) + 2)
      name = lc(name)
      F[name] = trim(value); last = name; have_field = 1
      last_extra = name !~ /^(types|uris|suites|components|enabled)$/
      if (last_extra) extra = extra (extra == "" ? "" : "\n") line
    }

    FNR == 1 { if (prev != "" && prev ~ /\.sources$/) flush_stanza(prev); prev = FILENAME }
    FILENAME ~ /\.sources$/ { stanza_line($0, FILENAME); next }
    { one_line($0, FILENAME) }

    # A one-line entry written as a stanza: its options become fields.
    function options_as_fields(opts,    kv, i, n, key, value, out) {
      n = split(opts, kv, /[ \t]+/)
      out = ""
      for (i = 1; i <= n; i++) {
        if (index(kv[i], "=") == 0) continue
        key = lc(substr(kv[i], 1, index(kv[i], "=") - 1))
        value = substr(kv[i], index(kv[i], "=") + 1)
        gsub(/,/, " ", value)
        if (key == "arch") key = "architectures"
        else if (key == "lang") key = "languages"
        else if (key == "target") key = "targets"
        out = out (out == "" ? "" : "\n") key ": " value
      }
      return out
    }

    END {
      if (prev ~ /\.sources$/) flush_stanza(prev)
      for (i = 1; i <= n; i++) {
        if (!E_on[i]) continue
        printf "MACHINE %s: %s %s %s\n", E_file[i], E_type[i], E_uri[i], E_suite[i]
        if (E_type[i] == "deb" && debian_key(E_signed[i])) {
          debian[norm(E_uri[i]) " " E_suite[i]] = 1
          if (release_suite(E_suite[i]) && E_comps[i] != "") {
            key = norm(E_uri[i]) " " E_suite[i]
            if (!(key in wanted)) { wanted[key] = i; order[++m] = key }
            if (E_fmt[i] == "sources") stanza = 1
          }
        }
      }
      for (i = 1; i <= n; i++)
        if (E_on[i] && E_type[i] == "deb-src" && release_suite(E_suite[i]) &&
            (norm(E_uri[i]) " " E_suite[i]) in debian) {
          printf "HAVE %s: %s %s\n", E_file[i], E_uri[i], E_suite[i]
          exit 0
        }
      if (m == 0) exit 0
      print "FORMAT " (stanza ? "sources" : "list")
      for (j = 1; j <= m; j++) {
        i = wanted[order[j]]
        if (!stanza) {
          printf "| deb-src %s%s %s %s\n", E_extra[i] == "" ? "" : "[" E_extra[i] "] ", E_uri[i], E_suite[i], E_comps[i]
          continue
        }
        extra = E_fmt[i] == "sources" ? E_extra[i] : options_as_fields(E_extra[i])
        printf "|\n| Types: deb-src\n| URIs: %s\n| Suites: %s\n| Components: %s\n", E_uri[i], E_suite[i], E_comps[i]
        if (extra != "") { gsub(/\n/, "\n| ", extra); print "| " extra }
      }
    }
  ' "$@"
}

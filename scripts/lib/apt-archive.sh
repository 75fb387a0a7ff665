# shellcheck shell=bash
# Sourced by the set-up scripts. Archive addresses come from the machine's own apt
# configuration so that no script carries one.

# The Debian archive this machine already installs from (its main suite, not the security one),
# read from its own apt sources in either format. Prints the address, or fails if none is set.
debian_archive() {
    local files=() f
    for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && files+=("$f"); done
    {
        # deb822 stanzas: a URIs line of a stanza whose Types include "deb" and whose suites are
        # not only the security ones.
        [ ${#files[@]} -eq 0 ] || awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && suites ~ /[a-z]/ && suites !~ /^( *[a-z]+-security)+ *$/)
                    for (i = 1; i <= n; i++) if (uris[i] !~ /-security\/?$/) print uris[i]
                types = ""; suites = ""; n = 0
            }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]*#/ { next }
            tolower($1) == "types:"  { types = substr($0, index($0, ":") + 1) }
            tolower($1) == "suites:" { suites = substr($0, index($0, ":") + 1) }
            tolower($1) == "uris:"   { for (i = 2; i <= NF; i++) uris[++n] = $i }
            END { flush() }' "${files[@]}"
        # One-line format: deb [options] URI suite components...
        [ ! -f /etc/apt/sources.list ] || awk '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                if ($i !~ /-security\/?$/ && $(i + 1) !~ /-security$/) print $i
            }' /etc/apt/sources.list
    } | grep -E '^https?://' | head -n 1 | grep .
}

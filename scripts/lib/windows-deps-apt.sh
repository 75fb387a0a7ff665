# shellcheck shell=bash
# Sourced by scripts/setup-windows.sh and scripts/renew-windows-deps.sh: a private apt
# configuration for what the Windows build fetches from Debian; the system's own is never touched.
# Needs scripts/lib/apt-archive.sh sourced first.

# Suites the binary packages (mingw-w64) and the sources may come from; the pins choose the exact
# version within them (scripts/windows-deps.sha256).
windows_deps_binary_suites="forky"
windows_deps_source_suites="trixie bookworm sid"

# windows_deps_apt DIR: writes the sources list into DIR and sets the array aptopts to the apt-get
# options that use it (lists and caches in DIR too).
windows_deps_apt() {
    local dir=$1 archive
    archive=$(debian_archive) \
        || { printf 'error: no Debian archive is configured in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources\n' >&2; return 1; }
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    cat > "$dir/sources.sources" <<SOURCES
Types: deb
URIs: $archive
Suites: $windows_deps_binary_suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $archive
Suites: $windows_deps_source_suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    # Suites under development (forky, sid) let their Release files expire within days; every file
    # fetched is checked against its sha256 pin, so an expired index may still name them.
    aptopts=(-q -o "Dir::Etc::sourcelist=$dir/sources.sources" -o Dir::Etc::sourceparts=/dev/null
             -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
             -o Acquire::Check-Valid-Until=false
             -o APT::Sandbox::User=root -o APT::Architecture=amd64 -o APT::Architectures=amd64)
}

#!/bin/bash
# Installs what the build and the tests need, from Debian's packages only, and
# unpacks the zstd source that the launcher's decoder is built from. Changes
# nothing else on the system but a source list for that package's source.
# Idempotent: a machine that has everything costs a few package queries.
#
# Usage: scripts/setup.sh DEPS_DIR
#   DEPS_DIR receives zstd-src/ (the unpacked Debian source of libzstd).
set -euo pipefail

deps_dir=${1:?usage: setup.sh DEPS_DIR}

packages=(
    cmake make ninja-build
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    wine wine64
    zstd libzstd-dev zlib1g-dev
    googletest libgtest-dev
    dpkg-dev xz-utils
    osslsigncode openssl
    tmux
    libstb-dev
)

missing_packages() {
    local package
    for package in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
            echo "$package"
        fi
    done
}

apt_updated=no
apt_update_once() {
    if [ "$apt_updated" = no ]; then
        apt-get update -qq
        apt_updated=yes
    fi
}

missing=$(missing_packages)
if [ -n "$missing" ]; then
    echo "setup: installing $(echo $missing)" >&2
    apt_update_once
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The decoder is built for Windows from the same upstream zstd release as the
# host library the packer compresses with.
zstd_src="$deps_dir/zstd-src"
host_version=$(dpkg-query -W -f='${Version}' libzstd-dev)
upstream_version=${host_version%-*}
if [ ! -f "$zstd_src/.version" ] || [ "$(cat "$zstd_src/.version")" != "$upstream_version" ]; then
    source_list=/etc/apt/sources.list.d/onefile-deb-src.sources
    if [ ! -f "$source_list" ]; then
        # A deb-src twin of every deb entry that the machine already uses.
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$source_list"
        else
            grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "${source_list%.sources}.list"
        fi
        apt_updated=no
    fi
    apt_update_once
    # Prefer the host's exact Debian version; a security update may exist only
    # as a binary here, so fall back to any source of the same upstream release.
    candidates=$(apt-cache showsrc libzstd | sed -n 's/^Version: //p' | sort -u)
    versions="$host_version $(echo "$candidates" | grep -F "$upstream_version-" | grep -vxF "$host_version" || true)"
    work=$(mktemp -d)
    fetched=no
    for version in $versions; do
        if (cd "$work" && apt-get source -qq "libzstd=$version" >/dev/null 2>&1); then
            fetched=yes
            break
        fi
        rm -rf "${work:?}"/*
    done
    if [ "$fetched" != yes ]; then
        echo "setup: could not fetch the libzstd source for $upstream_version" >&2
        exit 1
    fi
    rm -rf "$zstd_src"
    mkdir -p "$deps_dir"
    mv "$work"/libzstd-*/ "$zstd_src"
    echo "$upstream_version" > "$zstd_src/.version"
    rm -rf "$work"
fi

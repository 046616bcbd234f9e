#!/bin/bash
# Installs what the benchmark needs beyond the build: the peer it is measured
# against (Debian's nsis, an installer builder, used only through its
# documented script commands) and the plotting library. Debian's packages
# only; idempotent, so a machine that has everything costs a few queries.
set -euo pipefail

packages=(nsis python3-matplotlib)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "bench setup: installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

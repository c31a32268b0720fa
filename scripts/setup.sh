#!/usr/bin/env bash
# Installs what vesk2 needs to build, test and run, on Debian 12, as root.
# Idempotent: packages already present are not installed again.
#   scripts/setup.sh          build tools only
#   scripts/setup.sh --tests  also the test framework and the real FTP/SOCKS peers
#   scripts/setup.sh --package  also what scripts/package.sh needs
set -euo pipefail

packages=(g++ cmake make pkg-config)
# The window: Qt 6 Widgets with its network, multimedia and SVG parts, the
# platform plugins (offscreen among them), a font and an icon theme.
packages+=(qt6-base-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev fonts-dejavu-core adwaita-icon-theme)
# FTP over TLS (OpenSSL), and the openssl tool that makes test certificates.
packages+=(libssl-dev openssl ca-certificates)
# scripts/package.sh: the package tools, lintian, systemd-analyze, man and groff.
[[ "${1:-}" != "--package" ]] || packages+=(dpkg-dev lintian systemd man-db groff-base python3)
# FTP servers that Debian lets only one of be installed (each conflicts with
# "ftp-server"): vsftpd is installed, these are unpacked into $peer_root and
# their libraries installed, so the tests can run all three side by side.
peer_root=/opt/vesk2-peers
unpacked_peers=()
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(libgtest-dev libgmock-dev googletest curl lftp python3 vsftpd dante-server microsocks python3-pyftpdlib)
    packages+=(libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23) # what the unpacked peers load
    unpacked_peers=(pure-ftpd proftpd-core)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
unpack=()
for p in "${unpacked_peers[@]}"; do
    [[ -f "$peer_root/.$p" ]] || unpack+=("$p")
done
if ((${#missing[@]} + ${#unpack[@]})) && [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing, run as root to install them: ${missing[*]} ${unpack[*]}" >&2
    exit 1
fi
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ((${#unpack[@]})); then
    echo "setup: unpacking ${unpack[*]} into $peer_root"
    work=$(mktemp -d)
    chmod 755 "$work" # apt's download user writes there
    trap 'rm -rf "$work"' EXIT
    ((${#missing[@]})) || apt-get update -qq
    (cd "$work" && apt-get download -qq "${unpack[@]}")
    mkdir -p "$peer_root"
    for p in "${unpack[@]}"; do
        dpkg-deb -x "$work/${p}"_*.deb "$peer_root"
        touch "$peer_root/.$p"
    done
fi
# The peers are started by the tests themselves, on 127.0.0.1 only: the
# services that packages installed now have started are stopped and disabled.
# (The unpacked peers are no services.)
if ((${#missing[@]})); then
    for service in vsftpd danted; do
        if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$service" 2>/dev/null; then
            systemctl disable --now "$service" >/dev/null 2>&1 || true
        elif [[ -x /etc/init.d/$service ]] && command -v update-rc.d >/dev/null 2>&1; then
            /etc/init.d/"$service" stop >/dev/null 2>&1 || true
            update-rc.d "$service" disable >/dev/null 2>&1 || true
        fi
    done
fi

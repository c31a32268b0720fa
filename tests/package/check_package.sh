#!/usr/bin/env bash
# Checks the Debian package: its metadata and files, lintian, the manual
# pages, the service unit (systemd-analyze verify), the installed program
# (--version, a headless server that greets a client and stops with status 0
# on SIGTERM), and install, reinstall, upgrade, remove and purge with the
# maintainer scripts, in a throw-away root that dpkg installs into
# (dpkg --root with --force-script-chrootless: the scripts run here, with
# DPKG_ROOT naming the root, and must change nothing outside it).
#
#   tests/package/check_package.sh [PACKAGE.deb]   (default: scripts/package.sh builds it)
#
# Needs root (dpkg --root). Prints "N passed, N failed" and exits non-zero
# when a check failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tests/package

if [[ $(id -u) -ne 0 ]]; then
    echo "check_package: run as root: dpkg installs into the throw-away root as root" >&2
    exit 1
fi

deb=${1:-}
if [[ -z $deb ]]; then
    deb=$(scripts/package.sh | tail -n 1)
fi
deb=$(realpath "$deb")
version=$(sed -n 's/^project(vesk2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
# check DESCRIPTION COMMAND...: runs the command, counts and reports it.
check() {
    local what=$1
    shift
    if "$@" >"$work/check.out" 2>&1; then
        passed=$((passed + 1))
        echo "ok      $what"
    else
        failed=$((failed + 1))
        echo "FAILED  $what"
        sed 's/^/        /' "$work/check.out"
    fi
}
# Helpers for check: each fails with a line saying what it found.
same() { # WANT GOT
    [[ "$1" == "$2" ]] || { echo "want: $1"; echo "got:  $2"; return 1; }
}
holds() { # TEXT PATTERN (grep -E)
    grep -Eq -- "$2" <<<"$1" || { echo "'$2' not in: $1"; return 1; }
}
lacks() { # TEXT PATTERN (grep -E)
    ! grep -E -- "$2" <<<"$1" || { echo "'$2' should not be there"; return 1; }
}
no_output() { # COMMAND...: succeeds and says nothing
    local out status=0
    out=$("$@" 2>&1) || status=$?
    [[ $status -eq 0 && -z $out ]] && return 0
    echo "$out"
    echo "exit status $status"
    return 1
}

echo "== $deb"

# ---- metadata -------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
check "Package is vesk2" same vesk2 "$(field Package)"
check "Version is the project's ($version)" same "$version" "$(field Version)"
check "Architecture is $arch" same "$arch" "$(field Architecture)"
check "Section net, Priority optional" same "net optional" "$(field Section) $(field Priority)"
check "Maintainer is set" holds "$(field Maintainer)" '^[^<]+ <[^@>]+@[^>]+>$'
check "Homepage is set" holds "$(field Homepage)" '^https?://'
check "Description's synopsis is one line of 10 to 79 characters" holds "$(field Description | head -n 1)" '^.{10,79}$'
check "Description has a long text" test "$(field Description | grep -c '^ ')" -ge 3
check "Depends on the Qt 6 widgets runtime" holds "$depends" '(^|, )libqt6widgets6( |,|$)'
check "Depends on passwd (useradd)" holds "$depends" '(^|, )passwd( |,|$)'
check "Depends on nothing for building" lacks "$depends, $(field Recommends)" '-dev( |,|$)|(^|, )(g\+\+|cmake|make|pkg-config)( |,|$)'
# OpenSSL: the runtime is a dependency exactly when the program links it.
dpkg-deb -x "$deb" "$work/files"
if readelf -d "$work/files/usr/bin/vesk2" | grep -q 'NEEDED.*libssl\.so\.3'; then
    check "Depends on libssl3 (the program links OpenSSL)" holds "$depends" '(^|, )libssl3( |,|$)'
else
    check "Depends not on libssl3 (the program does not link OpenSSL)" lacks "$depends" '(^|, )libssl3( |,|$)'
fi

# ---- contents -------------------------------------------------------------
# Exactly these files: anything else is a stray from the build tree or a test.
expected_files="./lib/systemd/system/vesk2-server.service
./usr/bin/vesk2
./usr/sbin/vesk2-admin
./usr/share/applications/vesk2.desktop
./usr/share/doc/vesk2/changelog.gz
./usr/share/doc/vesk2/copyright
./usr/share/icons/hicolor/scalable/apps/vesk2.svg
./usr/share/man/man1/vesk2.1.gz
./usr/share/man/man8/vesk2-admin.8.gz
./usr/share/vesk2/vesk2.html"
contents=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sort)
check "the files are the program, help page, manual pages, menu entry, icon, unit, wrapper and docs" \
    same "$expected_files" "$files"
check "files belong to root, programs are 0755 and the rest 0644" \
    lacks "$(awk '$1 !~ /^d/ && !($2 == "root/root" && ($1 == "-rw-r--r--" || $1 == "-rwxr-xr-x"))' <<<"$contents")" '.'
check "only the programs are executable" same "./usr/bin/vesk2
./usr/sbin/vesk2-admin" "$(awk '$1 ~ /^-rwx/ { print $6 }' <<<"$contents" | sort)"
check "the program is stripped" lacks "$(readelf -S "$work/files/usr/bin/vesk2")" '\.debug_|\.symtab'
# (The program itself names the source tree's data/ as a last place to look for
# its help page.)
check "no text file names the build tree" lacks \
    "$(grep -rlI -e "$PWD" "$work/files" --exclude=vesk2 || true)" '.'
check "the changelog's last entry is version $version" same "vesk2 ($version)" \
    "$(zcat "$work/files/usr/share/doc/vesk2/changelog.gz" | head -n 1 | cut -d' ' -f1-2)"
check "maintainer scripts postinst, postrm, prerm are executable" same "postinst postrm prerm" \
    "$(dpkg-deb -I "$deb" | awk '$5 == "*" { printf "%s%s", sep, $6; sep = " " }')"

# ---- lintian --------------------------------------------------------------
# No error and no warning. Infos are shown; those that stay:
#   package-contains-documentation-outside-usr-share-doc  the help page is in
#       /usr/share/vesk2, not /usr/share/doc: the window opens it, and
#       /usr/share/doc may be left out of minimal installations
#   package-supports-alternative-init-but-no-init.d-script  the server is
#       meant to run under systemd; vesk2 --headless runs it under anything else
#   binary-has-unneeded-section .comment  CPack's strip keeps the compiler's
#       version note
#   spelling-error-in-binary  texts the program shows as its earlier versions did
check "lintian: no error or warning" lintian --fail-on error,warning --display-info "$deb"

# ---- manual pages ---------------------------------------------------------
for page in usr/share/man/man1/vesk2.1.gz usr/share/man/man8/vesk2-admin.8.gz; do
    zcat "$work/files/$page" >"$work/page"
    check "$(basename "$page"): groff -man -ww finds nothing" no_output groff -man -ww -z "$work/page"
    check "$(basename "$page"): man -l renders it" holds "$(MANWIDTH=80 man -l "$work/page" 2>&1)" '^NAME'
    check "$(basename "$page"): names version $version" holds "$(head -n 5 "$work/page")" "^\\.TH .*\"vesk2 $version\""
done
# Every option that the program's --help texts name is in vesk2(1).
manual=$(MANWIDTH=200 man -l "$work/files/usr/share/man/man1/vesk2.1.gz" 2>/dev/null)
program="$work/files/usr/bin/vesk2"
helps=$(
    VESK2_HOME="$work/help-home"
    export VESK2_HOME
    "$program" --help
    "$program" client --help
    "$program" user --help
    "$program" list --help
    "$program" site --help
)
missing=()
while read -r option; do
    grep -qF -- "$option" <<<"$manual" || missing+=("$option")
done < <(grep -oE -- '--[a-z][a-z-]*' <<<"$helps" | sort -u)
check "vesk2(1) names every option of the --help texts" same "" "${missing[*]}"
for command in client user group list site; do
    check "vesk2(1) has a section on 'vesk2 $command'" holds "$manual" "^[A-Z].*vesk2 $command"
done
for file in vesk2.ini vesk2users.dat vesk2groups.dat ipdenials.dat virtmaps.dat permalinks.dat sites.ini; do
    check "vesk2(1) names the data file $file" holds "$manual" "^ +$file|, $file"
done
for variable in VESK2_HOME XDG_CONFIG_HOME VESK2_UPDATE_URL VESK2_HOME_PAGE_URL VESK2_INSTALLER_URL; do
    check "vesk2(1) names the variable $variable" holds "$manual" "$variable"
done

# ---- the service unit -----------------------------------------------------
# systemd-analyze verify in a root holding the system's units, the unit and
# the program; MANPATH lets it find the pages named in Documentation=.
# It reports unknown or bad settings only as text, so any text fails.
verify_root="$work/verify"
mkdir -p "$verify_root/lib/systemd" "$verify_root/usr/bin"
cp -a /lib/systemd/system "$verify_root/lib/systemd/"
cp "$work/files/lib/systemd/system/vesk2-server.service" "$verify_root/lib/systemd/system/"
cp "$program" "$verify_root/usr/bin/"
check "systemd-analyze verify accepts vesk2-server.service" \
    no_output env MANPATH="$work/files/usr/share/man" systemd-analyze --root="$verify_root" verify vesk2-server.service
unit=$(cat "$work/files/lib/systemd/system/vesk2-server.service")
for setting in 'User=vesk2' 'Environment=VESK2_HOME=/var/lib/vesk2' 'StateDirectory=vesk2' 'Restart=on-failure' \
    'NoNewPrivileges=yes' 'ProtectHome=read-only' 'PrivateTmp=yes' 'AmbientCapabilities=CAP_NET_BIND_SERVICE' \
    'CapabilityBoundingSet=CAP_NET_BIND_SERVICE' 'ExecStart=/usr/bin/vesk2 --headless --port'; do
    check "the unit has $setting" holds "$unit" "^$setting"
done

# ---- the throw-away root --------------------------------------------------
root="$work/root"
mkdir -p "$root/etc" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
echo 'root:x:0:' >"$root/etc/group"
echo 'root:*:19000:0:99999:7:::' >"$root/etc/shadow"
echo 'root:*::' >"$root/etc/gshadow"
# A desktop user's own vesk2 files, which nothing may touch.
mkdir -p "$root/home/alice/.config/vesk2"
echo '[Server Options]' >"$root/home/alice/.config/vesk2/vesk2.ini"
echo 'alice' >"$root/home/alice/.config/vesk2/vesk2users.dat"

# What the maintainer scripts must leave alone outside the root.
host_state() {
    md5sum /etc/passwd /etc/group /etc/shadow /etc/gshadow 2>&1 || true
    ls -ld /var/lib/vesk2 /etc/systemd/system/multi-user.target.wants/vesk2-server.service \
        /var/lib/systemd/deb-systemd-helper-enabled/vesk2-server.service.dsh-also 2>&1 || true
}
host_before=$(host_state)

in_root() { dpkg --root="$root" --force-script-chrootless --force-depends "$@"; }
installed_version() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}${Version}' vesk2 2>&1; }
data="$root/var/lib/vesk2"
# The data directory's files with their contents, to see that nothing changed.
data_state() { (cd "$data" && find . -type f -print0 | sort -z | xargs -0 -r md5sum); }
alice_state() { (cd "$root/home/alice" && find . -type f -print0 | sort -z | xargs -0 -r md5sum); }
alice_before=$(alice_state)
wants="$root/etc/systemd/system/multi-user.target.wants/vesk2-server.service"

check "install into the root" in_root -i "$deb"
check "installed: ii $version" same "ii $version" "$(installed_version)"
check "install: the user vesk2 (home /var/lib/vesk2, no login shell)" \
    holds "$(cat "$root/etc/passwd")" '^vesk2:x:[0-9]+:[0-9]+:[^:]*:/var/lib/vesk2:/usr/sbin/nologin$'
check "install: the group vesk2 is the user's group" same "$(grep '^vesk2:' "$root/etc/group" | cut -d: -f3)" \
    "$(grep '^vesk2:' "$root/etc/passwd" | cut -d: -f4)"
vesk2_uid=$(grep '^vesk2:' "$root/etc/passwd" | cut -d: -f3)
check "install: /var/lib/vesk2 belongs to vesk2, mode 700" same "$vesk2_uid 700" "$(stat -c '%u %a' "$data")"
check "install: the service is not enabled" test ! -e "$wants" -a ! -L "$wants"
check "the installed program says its version" holds "$("$root/usr/bin/vesk2" --version)" "^vesk2 $version \\("
check "the installed program serves: greets on 127.0.0.1, exits 0 on SIGTERM" \
    python3 "$here/greet_and_stop.py" "$root/usr/bin/vesk2" "$work/server-home"
check "vesk2-admin --help" "$root/usr/sbin/vesk2-admin" --help
check "vesk2-admin refuses other commands with status 2" test "$("$root/usr/sbin/vesk2-admin" site >/dev/null 2>&1 || echo $?)" = 2

# The administrator's accounts and files, and the service enabled.
VESK2_HOME="$data" "$root/usr/bin/vesk2" user add bob --password secret --enabled on >/dev/null
VESK2_HOME="$data" "$root/usr/bin/vesk2" list ip add 192.0.2. >/dev/null
mkdir -p "$data/pub"
echo 'served' >"$data/pub/readme.txt"
echo 'notes' >"$data/notes.txt"
systemctl --root="$root" enable vesk2-server.service >/dev/null 2>&1
data_before=$(data_state)
check "the accounts are in the data directory" holds "$data_before" 'vesk2users\.dat'

check "reinstall the same version" in_root -i "$deb"
check "reinstall: the data directory is unchanged" same "$data_before" "$(data_state)"
check "reinstall: one user vesk2, one group vesk2" same "1 1" \
    "$(grep -c '^vesk2:' "$root/etc/passwd") $(grep -c '^vesk2:' "$root/etc/group")"
check "reinstall: the enabled service stays enabled" test -L "$wants"

# A higher version: the same package with another version number.
newer=$version+check1
dpkg-deb -R "$deb" "$work/newer"
sed -i "s/^Version: .*/Version: $newer/" "$work/newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/newer" "$work/vesk2_${newer}_$arch.deb" >/dev/null
check "upgrade to $newer" in_root -i "$work/vesk2_${newer}_$arch.deb"
check "upgraded: ii $newer" same "ii $newer" "$(installed_version)"
check "upgrade: the data directory is unchanged" same "$data_before" "$(data_state)"
check "upgrade: the enabled service stays enabled" test -L "$wants"
check "upgrade: /var/lib/vesk2 still belongs to vesk2, mode 700" same "$vesk2_uid 700" "$(stat -c '%u %a' "$data")"

check "remove" in_root -r vesk2
check "removed: dpkg keeps only its scripts (rc)" holds "$(installed_version)" '^rc '
check "removed: the program and the unit are gone" test ! -e "$root/usr/bin/vesk2" -a ! -e "$root/lib/systemd/system/vesk2-server.service"
check "remove: the data directory is unchanged" same "$data_before" "$(data_state)"
check "remove: the user vesk2 stays" holds "$(cat "$root/etc/passwd")" '^vesk2:'

check "purge" in_root -P vesk2
check "purged: dpkg holds nothing of vesk2" lacks "$(installed_version)" '^(ii|rc|i[A-Z]) '
check "purge: vesk2's own files are gone, the administrator's stay" same "./notes.txt ./pub/readme.txt" \
    "$(cd "$data" && find . -type f | sort | xargs)"
check "purge: the service's enabled link and state are gone" \
    test ! -L "$wants" -a ! -e "$root/var/lib/systemd/deb-systemd-helper-enabled/vesk2-server.service.dsh-also"
check "purge: the user vesk2 stays" holds "$(cat "$root/etc/passwd")" '^vesk2:'

# Without the administrator's files, purge leaves no data directory.
rm -r "$data/pub" "$data/notes.txt"
check "install again" in_root -i "$deb"
VESK2_HOME="$data" "$root/usr/bin/vesk2" user add carol --password secret >/dev/null
check "purge again" in_root -P vesk2
check "purge: the data directory holding only vesk2's files is gone" test ! -e "$data"
check "home directories are untouched" same "$alice_before" "$(alice_state)"
check "nothing changed outside the root" same "$host_before" "$(host_state)"

echo "$passed passed, $failed failed"
((failed == 0))

#!/usr/bin/env bash
# Checks the Debian package and the installed desktop files.
#   package_tests.sh CHECK BUILD_DIR
# CHECK is one of: build, validate, lintian, contents, install.
# "install" changes the machine (dpkg -i, dpkg -r), so it runs only where CI
# is set; elsewhere it reports itself skipped (77).
set -euo pipefail
check=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
app_id=cz.tollaby.Tollaby

deb() {
    local found=("$build"/package/tollaby_*.deb)
    [ -f "${found[0]}" ] || { echo "no package in $build/package: run the build check" >&2; exit 1; }
    echo "${found[0]}"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $check in
build)
    rm -f "$build"/package/tollaby_*.deb
    cpack -G DEB --config "$build/CPackConfig.cmake"
    package=$(deb)
    name=$(basename "$package")
    expected="tollaby_$(dpkg-deb -f "$package" Version)_$(dpkg --print-architecture).deb"
    [ "$name" = "$expected" ] || { echo "named $name, expected $expected" >&2; exit 1; }
    dpkg-deb -f "$package" Package Version Architecture Maintainer Section Depends
    # Dependencies come from the binary, so the toolkit's libraries are there.
    dpkg-deb -f "$package" Depends | grep -q 'libwxgtk3.2' ||
        { echo "Depends does not name the wxWidgets library" >&2; exit 1; }
    ;;
validate)
    dpkg-deb -x "$(deb)" "$scratch"
    desktop-file-validate "$scratch/usr/share/applications/$app_id.desktop"
    appstreamcli validate --no-net "$scratch/usr/share/metainfo/$app_id.metainfo.xml"
    ;;
lintian)
    lintian --fail-on error --display-level '>=warning' "$(deb)"
    # Bound at load, with the relocations read-only (full RELRO).
    bindnow=$(lintian --display-level '>=info' --tags hardening-no-bindnow,hardening-no-relro "$(deb)")
    [ -z "$bindnow" ] || { echo "$bindnow" >&2; exit 1; }
    ;;
contents)
    # What the package holds is exactly what cmake --install puts in place.
    dpkg-deb -x "$(deb)" "$scratch/deb"
    DESTDIR="$scratch/installed" cmake --install "$build" --prefix /usr >/dev/null
    diff <(cd "$scratch/deb" && find . -type f | sort) \
         <(cd "$scratch/installed" && find . -type f | sort)
    "$here/../harness/with-xvfb" "$here/open-and-close" "$scratch/deb/usr/bin/tollaby"
    ;;
install)
    if [ -z "${CI:-}" ]; then
        echo "skipped: installs for real only where CI is set"
        exit 77
    fi
    package=$(deb)
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package"
    dpkg-query -L tollaby | sort > "$scratch/files"
    [ "$(command -v tollaby)" = /usr/bin/tollaby ] || { echo "tollaby is not on PATH" >&2; exit 1; }
    "$here/../harness/with-xvfb" "$here/open-and-close" tollaby

    dpkg -r tollaby
    state=$(dpkg-query -W -f='${db:Status-Status}' tollaby 2>/dev/null || echo not-installed)
    [ "$state" = not-installed ] || { echo "tollaby is left $state" >&2; exit 1; }
    left=0
    while read -r path; do
        if [ -f "$path" ] || [ -L "$path" ]; then
            echo "left behind: $path" >&2
            left=1
        fi
    done < "$scratch/files"
    exit $left
    ;;
*)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac

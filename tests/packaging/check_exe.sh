#!/usr/bin/env bash
# Checks a built tollaby.exe as a file, as Windows will load it:
#   check_exe.sh tollaby.exe x86|AMD64 VERSION
# a GUI program of the right kind, needing no DLL but Windows' own, with the
# application icon group "AAAA", a manifest for the common controls and
# high-DPI screens, stated hardening, every image format handler, and the
# version, product and company that Windows shows in the file's properties.
set -euo pipefail
exe=$1 arch=$2 version=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# What the file is, read from its headers: its format (the machine), its
# optional header's magic number (PE32 or PE32+) and its subsystem (2, a
# Windows GUI program). (file(1) words the same file otherwise in each
# release.)
case $arch in
    x86) format=pei-i386 magic=010b objdump=i686-w64-mingw32-objdump ;;
    AMD64) format=pei-x86-64 magic=020b objdump=x86_64-w64-mingw32-objdump ;;
    *) echo "unknown architecture $arch"; exit 2 ;;
esac
headers=$("$objdump" -p -h "$exe")
field() { sed -nE "s/^$1\s+(\S+).*/\1/p" <<<"$headers"; }
echo "file: $(file -b "$exe")"
[[ $headers == *"file format $format"* ]] || fail "not of the format $format"
[ "$(field Magic)" = "$magic" ] || fail "optional header's magic $(field Magic), expected $magic"
[ "$(field Subsystem)" = 00000002 ] || fail "subsystem $(field Subsystem), not a Windows GUI program (2)"

# The DLLs that every Windows installation has.
system_dlls='^((kernel32|user32|gdi32|comdlg32|winmm|winhttp|shell32|shlwapi|comctl32|ole32|oleaut32|uuid|rpcrt4|advapi32|version|ws2_32|oleacc|uxtheme|msvcrt|imm32)\.dll|winspool\.drv)$'
imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
echo "imports: $(tr '\n' ' ' <<<"$imports")"
for dll in $imports; do
    [[ ${dll,,} =~ $system_dlls ]] || fail "imports $dll, which Windows does not have"
done

resources=$(wrestool -l "$exe")
grep -E -- '--type=(14|24) ' <<<"$resources"
grep -q -E -- "--type=14 --name='?AAAA'? " <<<"$resources" || fail "no icon group AAAA"
grep -q -- '--type=24 ' <<<"$resources" || fail "no manifest"
manifest=$(wrestool -x --raw --type=24 "$exe")
grep -q 'Microsoft.Windows.Common-Controls' <<<"$manifest" ||
    fail "the manifest does not ask for the common controls"
# Aware of each monitor's DPI, so Windows never stretches it blurred.
grep -q '<dpiAwareness[^>]*>PerMonitorV2' <<<"$manifest" ||
    fail "the manifest does not declare per-monitor DPI awareness"
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" ||
    fail "the manifest does not ask to run as the user who starts it"

# Hardening: address space layout randomisation (with the relocations it
# needs), no execution of data, terminal-server aware; high-entropy
# addresses for 64 bits; the stack protector's runtime linked in.
characteristics=$((16#$(sed -n 's/^DllCharacteristics\s*//p' <<<"$headers")))
printf 'DllCharacteristics: 0x%04x\n' "$characteristics"
flags=(0x40:DYNAMIC_BASE 0x100:NX_COMPAT 0x8000:TERMINAL_SERVER_AWARE)
[ "$arch" = AMD64 ] && flags+=(0x20:HIGH_ENTROPY_VA)
for flag in "${flags[@]}"; do
    (( characteristics & ${flag%%:*} )) || fail "not ${flag#*:}"
done
grep -q -E '^\s*[0-9]+\s+\.reloc\s' <<<"$headers" || fail "no relocations: ASLR cannot move it"
grep -q 'stack smashing detected' <(strings -a "$exe") || fail "no stack protector runtime"

# Every image format handler the toolkit has, linked in and so registered
# by wxInitAllImageHandlers: each class's name is in the program's class
# table (wide strings).
classes=$(strings -a -el "$exe" | grep -oE 'wx[A-Z]+Handler$' | sort -u)
for format in BMP ICO CUR ANI PNG JPEG TIFF GIF PNM PCX IFF XPM TGA; do
    grep -qx "wx${format}Handler" <<<"$classes" || fail "no image handler for $format"
done
echo "image handlers: $(tr '\n' ' ' <<<"$classes")"

# The version resource's strings, each name followed by its value.
strings=$(wrestool -x --raw --type=16 "$exe" | strings -el)
value() { grep -A1 -x "$1" <<<"$strings" | sed -n 2p; }
for pair in "FileVersion=$version" "ProductVersion=$version" "ProductName=Tollaby" \
            "CompanyName=Tollaby developers" "OriginalFilename=tollaby.exe"; do
    name=${pair%%=*} expected=${pair#*=}
    actual=$(value "$name")
    echo "$name: $actual"
    [ "$actual" = "$expected" ] || fail "$name is '$actual', expected '$expected'"
done

exit $failed

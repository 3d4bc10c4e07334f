# shellcheck shell=bash
# Makes the 32-bit Windows program runnable here, for its tests. Sourced by
# scripts/windows, after toolkit.sh (it shares WINDOWS_CACHE).
#
# These machines cannot execute 32-bit code (the processor gives user mode
# no 32-bit code segment), but qemu-user translates it:
# - qemu-user 10 from Debian 13, statically linked, fetched as a .deb and
#   unpacked into the cache: nothing is installed on the machine. (Debian
#   12's qemu 7.2 works too, but is 10 to 50 times slower here.)
# - a binfmt_misc entry, "tollaby-i386-<PID namespace>-<pid of the run>",
#   that hands 32-bit x86 programs to it. Its F flag makes the kernel open
#   qemu when the entry is made, so it works inside a chroot as well. The
#   entry is the machine's, not a namespace's (this kernel's binfmt_misc has
#   no namespaces), so it needs root and lasts only as long as the run: it is
#   removed when scripts/windows ends, and one that a killed run left is
#   removed by a later one that can tell (see stale_entry).
# - Debian 12's Wine with its 32-bit half (wine32:i386) in a root directory
#   of its own in the cache (about 2 GB): the machine keeps wine64 alone,
#   since Debian's wine wrapper behaves otherwise once wine32 is there.
#   tests/harness/in-wine32-root runs commands in it.

WINE32_SUITE=bookworm
WINE32_PACKAGES=(wine wine64 wine64-preloader wine32:i386 wine32-preloader:i386
                 fonts-wine fonts-dejavu-core
                 libxrender1 libxrender1:i386 libxrandr2 libxrandr2:i386 libxi6 libxi6:i386
                 libxcursor1 libxcursor1:i386 libxfixes3 libxfixes3:i386
                 libxinerama1 libxinerama1:i386 libxcomposite1 libxcomposite1:i386
                 libxxf86vm1 libxxf86vm1:i386 locales)
# Wine takes the user's language from the C library's locale: the locales the
# tests start the program in besides C.
WINE32_LOCALES=(cs_CZ.UTF-8)
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Prints the path of qemu's i386 interpreter, fetching it the first time.
qemu_i386() {
    local dir=$WINDOWS_CACHE/qemu-user
    local interpreter=$dir/root/usr/libexec/qemu-binfmt/i386-binfmt-P
    if [ ! -x "$interpreter" ]; then
        rm -rf "$dir"
        mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/cache"
        echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
             "$(debian_mirror) trixie main" >"$dir/sources.list"
        local apt=(apt-get -q -o APT::Sandbox::User=root
                   -o Dir::Etc::SourceList="$dir/sources.list"
                   -o Dir::Etc::SourceParts=/nonexistent
                   -o Dir::State::Lists="$dir/lists"
                   -o Dir::Cache="$dir/cache" -o Dir::Cache::Archives="$dir/archives")
        "${apt[@]}" update >&2
        # By its release: a newer qemu-user of the machine's own (a later
        # release's, installed by scripts/arm64) would be the candidate.
        (cd "$dir" && "${apt[@]}" download qemu-user/trixie >&2)
        dpkg-deb -x "$dir"/qemu-user_*.deb "$dir/root"
    fi
    echo "$interpreter"
}

BINFMT=/proc/sys/fs/binfmt_misc
# The PID namespace a process runs in, by its number (its inode), which is
# the same seen from any namespace; the machine's own is always 4026531836.
pid_namespace() {
    stat -L -c %i "/proc/${1:-self}/ns/pid"
}
INITIAL_PID_NAMESPACE=4026531836
I386_ENTRY=tollaby-i386-$(pid_namespace)-$$

# Whether the entry named so is a run's that has ended. A process id says so
# only in its own PID namespace; another namespace's run (in a chroot's or a
# container's namespace) is over when its namespace is, which only the
# machine's own namespace sees, since it sees every process. What cannot be
# told is taken for live: a stale entry left is harmless (this machine has
# no 32-bit x86 of its own for it to take over), a live one removed breaks
# the run it belongs to. Entries of older runs, named by a process id alone,
# cannot be told and stay.
stale_entry() {
    [[ $1 =~ ^tollaby-i386-([0-9]+)-([0-9]+)$ ]] || return 1
    local namespace=${BASH_REMATCH[1]} pid=${BASH_REMATCH[2]} process
    if [ "$namespace" = "$(pid_namespace)" ]; then
        ! kill -0 "$pid" 2>/dev/null
        return
    fi
    [ "$(pid_namespace)" = "$INITIAL_PID_NAMESPACE" ] || return 1
    for process in /proc/[0-9]*; do
        [ "$(pid_namespace "${process#/proc/}" 2>/dev/null)" != "$namespace" ] || return 1
    done
}
# Marks a binfmt_misc that this run mounted (from whichever subshell did).
BINFMT_MOUNTED_MARK=${TMPDIR:-/tmp}/tollaby-binfmt-mounted-$$

# Removes the entries that runs which did not end as they should left.
remove_stale_entries() {
    local entry
    for entry in "$BINFMT"/tollaby-i386*; do
        [ -e "$entry" ] || continue
        if stale_entry "${entry##*/}"; then
            { echo -1 >"$entry"; } 2>/dev/null || true  # (or gone meanwhile)
        fi
    done
}

# Hands 32-bit x86 programs to this interpreter (see above) until
# unregister_i386.
register_i386() {
    local interpreter=$1 entry
    if [ ! -e "$BINFMT/register" ]; then
        mount -t binfmt_misc binfmt_misc "$BINFMT"
        : >"$BINFMT_MOUNTED_MARK"
    fi
    remove_stale_entries
    echo "Registering $I386_ENTRY with the kernel (binfmt_misc): 32-bit x86 programs" \
         "run through qemu until this run ends." >&2
    printf '%s' ":$I386_ENTRY:M::$I386_MAGIC:$I386_MASK:$interpreter:OPF" >"$BINFMT/register"
}

# Mounted by this run, binfmt_misc is unmounted again once no entry is left.
unregister_i386() {
    [ ! -e "$BINFMT/$I386_ENTRY" ] || echo -1 >"$BINFMT/$I386_ENTRY"
    if [ -e "$BINFMT_MOUNTED_MARK" ] &&
       [ "$(ls "$BINFMT")" = "$(printf 'register\nstatus')" ]; then
        umount "$BINFMT"
    fi
    rm -f "$BINFMT_MOUNTED_MARK"
}

# Prints the root directory with the 32-bit Wine, making it the first time;
# nothing where it cannot be had.
wine32_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "Not running the 32-bit program: qemu's binfmt_misc entry, the chroot and" \
             "its mounts need root (sudo ./scripts/windows runs it); its 64-bit twin is tested." >&2
        return 0
    fi
    register_i386 "$(qemu_i386)"
    local key
    key=$(echo "$WINE32_SUITE ${WINE32_PACKAGES[*]} ${WINE32_LOCALES[*]}" | sha256sum | cut -c1-16)
    local wine_root=$WINDOWS_CACHE/wine32-root-$key
    if [ ! -f "$wine_root/.complete" ]; then
        # debootstrap mounts /proc and /sys in the root while it works; one
        # that was killed before it could unmount them (before it ran in a
        # namespace of its own, below) leaves them mounted on the machine.
        local mounted
        mounted=$(awk -v dir="$WINDOWS_CACHE/wine32-root-" \
                      'index($2, dir) == 1 { print $2 }' /proc/self/mounts | sort -r)
        [ -z "$mounted" ] || xargs -d "\n" umount --lazy <<<"$mounted"
        rm -rf --one-file-system "$WINDOWS_CACHE"/wine32-root-*
        echo "Making a root with Debian's 32-bit Wine in $wine_root..." >&2
        unshare --mount --propagation private \
            debootstrap --variant=minbase --arch=amd64 "$WINE32_SUITE" "$wine_root" \
            "$(debian_mirror)" >"$WINDOWS_CACHE/wine32-root.log" 2>&1 || {
            tail -n 20 "$WINDOWS_CACHE/wine32-root.log" >&2
            return 1
        }
        cp /etc/resolv.conf "$wine_root/etc/resolv.conf" 2>/dev/null || true
        local run=("$ROOT/tests/harness/in-wine32-root" "$wine_root")
        "${run[@]}" dpkg --add-architecture i386 >&2
        "${run[@]}" apt-get -q update >&2
        DEBIAN_FRONTEND=noninteractive "${run[@]}" apt-get -q -y --no-install-recommends \
            install "${WINE32_PACKAGES[@]}" >&2
        "${run[@]}" apt-get clean >&2
        local locale
        for locale in "${WINE32_LOCALES[@]}"; do
            "${run[@]}" localedef -i "${locale%%.*}" -f "${locale#*.}" "$locale" >&2
        done
        touch "$wine_root/.complete"
    fi
    echo "$wine_root"
}

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Tests a built Debian package of Pelicoro (scripts/package --check runs it):
#   PackageTest.sh out/pelicoro_VERSION_ARCH.deb
# lintian finds neither error nor warning; the package holds what an install needs and its
# metadata validates; the programs run from an unpacked copy; the postinst makes group i2c
# when it is missing; the bash completion offers what it should.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 PACKAGE.deb" >&2
    exit 2
fi
deb=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $what" >&2
    fi
}

# Runs a command, keeping its exit code and its stdout and stderr together in $out.
run() {
    out=$("$@" 2>&1)
    code=$?
}

contains() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }

echo "== lintian =="
check "lintian reports no error or warning" lintian --fail-on error,warning "$deb"

echo "== files =="
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '/$')
expected=(
    usr/bin/pelicoro
    usr/bin/pelicoro-cli
    usr/share/applications/org.pelicoro.Pelicoro.desktop
    usr/share/metainfo/org.pelicoro.Pelicoro.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/pelicoro.svg
    usr/share/man/man1/pelicoro.1.gz
    usr/share/man/man1/pelicoro-cli.1.gz
    usr/share/bash-completion/completions/pelicoro-cli
    usr/lib/udev/rules.d/60-pelicoro-i2c.rules
    usr/share/doc/pelicoro/copyright
    usr/share/doc/pelicoro/changelog.gz
    usr/share/locale/en/LC_MESSAGES/pelicoro.mo
)
icon_sizes=(16 22 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/pelicoro.png")
done
for path in "${expected[@]}"; do
    check "package holds $path" contains " ${files[*]} " " $path "
done
for path in "${files[@]}"; do
    check "$path is under usr/ and not usr/local/" \
        bash -c '[[ $1 == usr/* && $1 != usr/local/* ]]' _ "$path"
done

depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libc6 libqt6core6 libqt6widgets6 libqt6svg6 libgpiod2 adduser; do
    check "Depends names $dependency ($depends)" contains "$depends" "$dependency"
done

root=$scratch/root
dpkg -x "$deb" "$root"

echo "== licence =="
copyright=$root/usr/share/doc/pelicoro/copyright
check "the copyright file is in the machine-readable format" \
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
check "the copyright file puts every file under GPL-2+" \
    bash -c 'grep -A2 -x "Files: \*" "$1" | grep -qx "License: GPL-2+"' _ "$copyright"
check "the copyright file points to the GPL's text" \
    grep -qF '"/usr/share/common-licenses/GPL-2"' "$copyright"
check "the source holds the GPL version 2 as COPYING" \
    cmp -s "$source_dir/COPYING" /usr/share/common-licenses/GPL-2

echo "== metadata =="
desktop=$root/usr/share/applications/org.pelicoro.Pelicoro.desktop
metainfo=$root/usr/share/metainfo/org.pelicoro.Pelicoro.metainfo.xml
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$desktop"
check "appstreamcli accepts the metainfo" appstreamcli validate --no-net "$metainfo"
check "the metainfo names the licence" \
    grep -q '<project_license>GPL-2.0-or-later</project_license>' "$metainfo"
check "the metainfo launches the desktop entry" \
    grep -q '<launchable type="desktop-id">org.pelicoro.Pelicoro.desktop</launchable>' "$metainfo"
check "the desktop entry starts an installed program" \
    test -x "$root/usr/bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
check "the desktop entry's icon is installed" \
    test -f "$root/usr/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$desktop").svg"
for size in "${icon_sizes[@]}"; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/pelicoro.png
    # Width and height are the big-endian words at bytes 16 and 20 of the PNG header.
    read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$png")
    check "the ${size}x${size} icon is $size by $size pixels (is ${width}x${height})" \
        test "$width" = "$size" -a "$height" = "$size"
done

for page in pelicoro pelicoro-cli; do
    text=$(zcat "$root/usr/share/man/man1/$page.1.gz")
    check "$page(1) is named $page" contains "$text" ".SH NAME
$page \\- "
    check "$page(1) holds the --simulate option from --help" contains "$text" "simulate"
    check "$page(1) shows no build path" lacks "$text" "$source_dir"
    for variable in LC_ALL LC_MESSAGES LANG LANGUAGE PELICORO_SIM_FAULTS; do
        check "$page(1) names $variable under ENVIRONMENT" \
            grep -qw "$variable" <<<"$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' <<<"$text")"
    done
    check "$page(1) names /dev/i2c-* under FILES" \
        contains "$(sed -n '/^\.SH FILES/,/^\.SH /p' <<<"$text")" ".I /dev/i2c-*"
    check "$page(1) has EXAMPLES" contains "$text" ".SH EXAMPLES"
    check "$page(1) speaks of the I2C adapters, not only the parallel port" \
        contains "$(sed -n '/^\.SH DESCRIPTION/,/^\.SH /p' <<<"$text")" "Linux I2C adapter"
done
cli_page=$(zcat "$root/usr/share/man/man1/pelicoro-cli.1.gz")
check "pelicoro-cli(1) holds the download command's options" \
    contains "$cli_page" "verify after the download"
for code in 130 "128 + N"; do
    check "pelicoro-cli(1) gives exit status $code" contains "$cli_page" ".B $code
"
done
# --help's own examples and exit codes give way to the page's sections: said once.
check "pelicoro-cli(1) says the exit codes once" lacks "$cli_page" "Exit codes:"
check "pelicoro-cli(1) holds --version and --verbose" \
    contains "$cli_page" '\fB\-\-version\fR'
check "pelicoro-cli(1) shows --speed with its range" contains "$cli_page" 'INT:[0..10000]'
# Every command the installed program lists has its subsection.
mapfile -t commands < <("$root/usr/bin/pelicoro-cli" --help |
    sed -n '/^Subcommands:/,/^$/s/^  \([^ ][^ ]*\).*/\1/p')
check "pelicoro-cli --help lists its commands (${commands[*]})" test "${#commands[@]}" -ge 7
for command in "${commands[@]}"; do
    check "pelicoro-cli(1) has a subsection for $command" \
        grep -q "^\.SS \"pelicoro\\\\-cli $command\( \|\"\)" <<<"$cli_page"
done

# The same rule as i2c-tools': the i2c-dev class nodes only, not the adapters' own devices.
check "the udev rule gives the i2c-dev nodes to group i2c" \
    grep -qxF 'SUBSYSTEM=="i2c-dev", KERNEL=="i2c-[0-9]*", GROUP="i2c", MODE="0660"' \
    "$root/usr/lib/udev/rules.d/60-pelicoro-i2c.rules"

echo "== installed programs =="
cli=$root/usr/bin/pelicoro-cli
run "$cli" --help
check "pelicoro-cli --help succeeds ($code)" test "$code" -eq 0
check "pelicoro-cli --help shows the usage" contains "$out" "Usage: pelicoro-cli"
run "$cli" --simulate id
check "pelicoro-cli --simulate id succeeds ($code): $out" test "$code" -eq 0
check "pelicoro-cli --simulate id names the chip" contains "$out" "ADuC7026"
run "$cli" --simulate --speed 10000 --quiet download "$source_dir/examples/blink/blink.hex" --verify
check "pelicoro-cli downloads and verifies the example ($code): $out" test "$code" -eq 0
# The installed catalogue is found from /usr/bin: English on request and in an English
# locale, Chinese in C.
run "$cli" --lang en --simulate download "$source_dir/examples/blink/blink.hex" --verify
check "pelicoro-cli --lang en downloads ($code): $out" test "$code" -eq 0
check "pelicoro-cli --lang en speaks English: $out" contains "$out" "Verify succeeded!"
check "pelicoro-cli --lang en finds its catalogue: $out" lacks "$out" "catalogue"
run env LANG=en_US.UTF-8 "$cli" --simulate --port lpt2 id
check "pelicoro-cli in an English locale speaks English: $out" contains "$out" \
    "Reading the chip ID failed."
run env LANG=C LC_ALL= LANGUAGE= "$cli" --simulate --port lpt2 id
check "pelicoro-cli in the C locale speaks Chinese: $out" contains "$out" "读取芯片ID错误"
# No display at all: --help must not need the window system.
run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/pelicoro" --help
check "pelicoro --help without a display succeeds ($code): $out" test "$code" -eq 0
check "pelicoro --help shows the options" contains "$out" "--simulate"

echo "== postinst =="
# The postinst runs with stubs of the system's commands, which log their arguments.
stubs=$scratch/stubs
mkdir -p "$stubs"
postinst=$scratch/control/postinst
dpkg-deb -e "$deb" "$scratch/control"
cat >"$stubs/getent" <<'EOF'
#!/bin/sh
[ "$1 $2" = "group i2c" ] && [ -n "$HAVE_I2C_GROUP" ] && echo "i2c:x:120:" && exit 0
exit 2
EOF
for command in addgroup udevadm; do
    printf '#!/bin/sh\necho "%s $*" >>"$STUB_LOG"\n' "$command" >"$stubs/$command"
done
chmod +x "$stubs"/*
# udev applies a changed rule to nodes already there on a "change" event (an "add" would
# replay the device's creation to every rule); the stubs cannot see this, as /run/udev is
# what the postinst looks for first.
check "postinst triggers the i2c-dev nodes with --action=change" \
    grep -qF 'udevadm trigger --subsystem-match=i2c-dev --action=change' "$postinst"
for have_group in "" yes; do
    log=$scratch/postinst-$have_group.log
    : >"$log"
    HAVE_I2C_GROUP=$have_group STUB_LOG=$log PATH="$stubs:$PATH" sh "$postinst" configure
    check "postinst configure succeeds (group there: ${have_group:-no})" test $? -eq 0
    if [ -z "$have_group" ]; then
        check "postinst adds group i2c when it is missing" grep -qx "addgroup --quiet --system i2c" "$log"
    else
        check "postinst leaves an existing group i2c" bash -c '! grep -q addgroup "$1"' _ "$log"
    fi
done

echo "== bash completion =="
# Each case: the words on the line as bash splits them ('|' between words, the last one being
# completed), then after '>' the completions expected, sorted, separated by spaces. A name
# offered twice shows twice.
cases=(
    "pelicoro-cli|                          >check doctor download erase id ports run verify"
    "pelicoro-cli|p                         >ports"
    "pelicoro-cli|ports|--                  >--after --baud --before --bm-pin --help --json --lang --port --quiet --reset-pin --sim-flash --simulate --speed --trace --verbose --version"
    "pelicoro-cli|ports|                    >"
    "pelicoro-cli|d                         >doctor download"
    "pelicoro-cli|doctor|--                 >--after --baud --before --bm-pin --help --json --lang --port --quiet --reset-pin --sim-flash --simulate --speed --trace --verbose --version"
    "pelicoro-cli|--                        >--after --baud --before --bm-pin --help --json --lang --port --quiet --reset-pin --sim-flash --simulate --speed --trace --verbose --version"
    "pelicoro-cli|-                         >--after --baud --before --bm-pin --help --json --lang --port --quiet --reset-pin --sim-flash --simulate --speed --trace --verbose --version -h -q -v"
    "pelicoro-cli|--lang|                   >en zh"
    "pelicoro-cli|--reset-pin|              >D0 D1 D2 D3 D4 D5 dtr rts"
    "pelicoro-cli|--after|r                 >reset run"
    "pelicoro-cli|--before|                 >manual reset"
    "pelicoro-cli|--bm-pin|D1|--s           >--sim-flash --simulate --speed"
    "pelicoro-cli|--lang|en|--s             >--sim-flash --simulate --speed"
    "pelicoro-cli|--port|                   >$scratch/dev/i2c-0 $scratch/dev/i2c-1 $scratch/dev/ttyUSB0 lpt1 lpt2 lpt3"
    "pelicoro-cli|--port|=|l                >lpt1 lpt2 lpt3"
    "pelicoro-cli|--port|=                  >$scratch/dev/i2c-0 $scratch/dev/i2c-1 $scratch/dev/ttyUSB0 lpt1 lpt2 lpt3"
    "pelicoro-cli|--speed|                  >"
    "pelicoro-cli|--baud|                   >115200 19200 38400 57600 9600"
    "pelicoro-cli|--trace|                  >bus.vcd sub"
    "pelicoro-cli|--sim-flash|              >A.HEX blink.hex boot.ihx bus.vcd notes.txt sub"
    "pelicoro-cli|--sim-flash|=|s           >sub"
    "pelicoro-cli|--port|lpt2|--speed|9000|dow>download"
    "pelicoro-cli|--port|=|lpt2|v           >verify"
    "pelicoro-cli|download|                 >A.HEX blink.hex boot.ihx sub"
    "pelicoro-cli|--simulate|check|b        >blink.hex boot.ihx"
    "pelicoro-cli|download|--               >--after --baud --before --bm-pin --help --json --lang --log --port --quiet --repeat --reset-pin --run --sim-flash --simulate --speed --trace --verbose --verify --version"
    "pelicoro-cli|download|blink.hex|--port|>$scratch/dev/i2c-0 $scratch/dev/i2c-1 $scratch/dev/ttyUSB0 lpt1 lpt2 lpt3"
    "pelicoro-cli|download|--simulate|b     >blink.hex boot.ihx"
    "pelicoro-cli|download|--speed|9000|b   >blink.hex boot.ihx"
    "pelicoro-cli|download|--log|b          >blink.hex boot.ihx bus.vcd"
    "pelicoro-cli|download|--log|           >A.HEX blink.hex boot.ihx bus.vcd notes.txt sub"
    "pelicoro-cli|download|sub/             >sub/fw.hex"
    "pelicoro-cli|download|--log|x.log|     >A.HEX blink.hex boot.ihx sub"
    "pelicoro-cli|erase|--                  >--after --baud --before --bm-pin --help --json --lang --port --quiet --reset-pin --sim-flash --simulate --speed --trace --verbose --version"
    "pelicoro-cli|verify|--                 >--after --baud --before --bm-pin --help --json --lang --port --quiet --reset-pin --sim-flash --simulate --speed --trace --verbose --version"
    "pelicoro-cli|download|blink.hex|       >"
    "pelicoro-cli|id|                       >"
    "pelicoro-cli|run|--                    >--after --baud --before --bm-pin --help --json --lang --port --quiet --reset-pin --sim-flash --simulate --speed --trace --verbose --version"
)
# sub/fw.hex is a directory whose name also matches the HEX files' pattern.
mkdir -p "$scratch/files/sub/fw.hex" "$scratch/dev"
touch "$scratch/files/"{blink.hex,boot.ihx,A.HEX,notes.txt,bus.vcd} "$scratch/dev/"{i2c-0,i2c-1,i2c-x,ttyUSB0}
completion=$root/usr/share/bash-completion/completions/pelicoro-cli
# completions_of NODES LINE: the sorted completions of LINE, with NODES as the i2c-dev node glob
# and the ttyUSB nodes of the same folder as the serial ports.
completions_of() {
    (cd "$scratch/files" && bash -c '
        source "$1"
        _pelicoro_cli_i2c_nodes=$2
        _pelicoro_cli_serial_nodes=${2%/*}/ttyUSB[0-9]*
        IFS="|" read -r -a COMP_WORDS <<<"$3"
        # read drops a trailing empty word: that is the word being completed.
        [[ $3 == *"|" ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _pelicoro_cli
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "
    ' _ "$completion" "$1" "$2")
}
for case in "${cases[@]}"; do
    line=${case%%>*}
    line=${line%"${line##*[! ]}"}
    want=${case#*>}
    got=$(completions_of "$scratch/dev/i2c-[0-9]*" "$line")
    check "completing '${line//|/ }' offers '$want' (offers '$got')" test "$got" = "$want"
done
got=$(completions_of "$scratch/files/sub/i2c-[0-9]*" "pelicoro-cli|--port|")
check "with no i2c-dev node or serial port, --port offers the parallel ports alone (offers '$got')" \
    test "$got" = "lpt1 lpt2 lpt3"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

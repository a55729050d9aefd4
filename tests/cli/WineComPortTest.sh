#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Windows command line on a COM port, end to end under wine: a COM port of the wine
# prefix is linked to a pseudo-terminal whose other side is the stand-in UART loader, so
# the program's CreateFileW, SetCommState, SetCommTimeouts, WriteFile and ReadFile reach it
# through wine's serial layer and the kernel's terminal. The loader must see the packets
# the Linux command line sends it for the same file over the same kind of terminal, end
# with the same flash and run the program; and each COM port that cannot be opened ends
# the run with its reason and exit code 3.
#   WineComPortTest.sh LOADER LINUX_CLI WINE WINDOWS_CLI WORK_DIR   (with WINEPREFIX set)
set -euo pipefail

loader=$1 linux_cli=$2 wine=$3 windows_cli=$4 work=$5
hex=$(cd "$(dirname "$0")/../.." && pwd)/examples/blink/blink.hex
: "${WINEPREFIX:?WINEPREFIX names the wine prefix}"
dosdevices=$WINEPREFIX/dosdevices
# Port numbers that wine's own serial ports (com1 for /dev/ttyS0, ...) do not take.
com=com33 missing=com34 not_serial=com35

rm -rf "$work"
mkdir -p "$work"
cleanup() {
    rm -f "$dosdevices/$com" "$dosdevices/$not_serial"
}
trap cleanup EXIT

fail() {
    echo "WineComPortTest: $*" >&2
    exit 1
}

# NAME: starts the loader with DIR=$work/NAME for what it sees; sets slave and loader_pid,
# and holds its standard input open in fd loader_in (closing it ends the loader).
start_loader() {
    local dir=$work/$1
    mkdir -p "$dir"
    mkfifo "$dir/in" "$dir/out"
    "$loader" 115200 "$dir" <"$dir/in" >"$dir/out" &
    loader_pid=$!
    exec {loader_in}>"$dir/in"
    read -r slave <"$dir/out"
    [ -c "$slave" ] || fail "the loader gave no terminal ($slave)"
}
stop_loader() {
    exec {loader_in}>&-
    wait "$loader_pid" || fail "the loader could not write what it saw"
}

# The Linux command line on its own terminal: the packets the loader expects.
start_loader linux
"$linux_cli" --lang zh --port "$slave" --baud 115200 download "$hex" --verify --run \
    >"$work/linux.txt" 2>&1 {loader_in}>&- || { cat "$work/linux.txt" >&2; fail "the Linux run failed"; }
stop_loader

# The Windows command line, its COM port linked to the other terminal.
start_loader windows
ln -sfn "$slave" "$dosdevices/$com"
status=0
# (Without the loader's input: the wine services a first run starts would keep it open.)
"$wine" "$windows_cli" --lang zh --port "${com^^}" --baud 115200 download "$hex" --verify --run \
    >"$work/windows.txt" 2>&1 {loader_in}>&- || status=$?
stop_loader
rm -f "$dosdevices/$com"
if [ "$status" -ne 0 ]; then
    cat "$work/windows.txt" >&2
    fail "pelicoro-cli.exe --port ${com^^} ended with exit code $status"
fi
for text in "下载成功！" "校验成功！" "程序运行成功！"; do
    grep -q "$text" "$work/windows.txt" || { cat "$work/windows.txt" >&2; fail "no \"$text\""; }
done
# The backspace first, the run last, and between them what the Linux run sent, byte for byte.
[ "$(head -n1 "$work/windows/packets.txt")" = "08" ] || fail "the identification was not first"
[ "$(tail -n1 "$work/windows/packets.txt")" = "07 0E 05 52 00 00 00 00 A9" ] ||
    fail "the run packet was not last"
if ! cmp -s "$work/linux/packets.txt" "$work/windows/packets.txt"; then
    diff "$work/linux/packets.txt" "$work/windows/packets.txt" >&2 || true
    fail "the loader saw other packets from the Windows build"
fi
cmp "$work/linux/flash.bin" "$work/windows/flash.bin" || fail "the flash differs"
[ "$(cat "$work/windows/state")" = "running" ] || fail "the loader does not run the program"
echo "${com^^}: the loader saw the Linux run's $(wc -l <"$work/windows/packets.txt") requests"

# Ports that cannot be opened: the reason, and exit code 3 (a port failure).
ln -sfn /dev/null "$dosdevices/$not_serial"
expect_port_failure() {
    local port=$1 text=$2 status=0
    "$wine" "$windows_cli" --lang zh --port "$port" id >"$work/$port.txt" 2>&1 || status=$?
    if [ "$status" -ne 3 ] || ! grep -q "$text" "$work/$port.txt"; then
        cat "$work/$port.txt" >&2
        fail "--port $port: exit code $status, expected 3 with \"$text\""
    fi
    echo "$port: exit code 3, \"$text\""
}
expect_port_failure "${missing^^}" "没有串口 ${missing^^}"
expect_port_failure "${not_serial^^}" "${not_serial^^} 不是串口"

# No simulated UART loader on Windows: a clear refusal, nothing started.
status=0
"$wine" "$windows_cli" --lang zh --simulate --port COM3 id >"$work/simulated.txt" 2>&1 || status=$?
if [ "$status" -eq 0 ] || ! grep -q "Windows 上没有模拟的串口 COM3" "$work/simulated.txt"; then
    cat "$work/simulated.txt" >&2
    fail "--simulate --port COM3: exit code $status"
fi
echo "--simulate --port COM3: refused, exit code $status"

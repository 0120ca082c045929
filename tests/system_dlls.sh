#!/usr/bin/env bash
# system_dlls.sh OBJDUMP FILE...: fails when a Windows program or DLL imports a DLL that not
# every Windows has. Wine supplies zlib1.dll, libstdc++-6.dll and the like, so a program that
# needs one passes every test under Wine and still does not start on a Windows machine. The
# DLLs allowed are those the program needs, each part of every Windows:
#   kernel32.dll  files, directories, threads, the console
#   msvcrt.dll    the C runtime that MinGW-w64 links against
#   ole32.dll     COM, to make the Windows Imaging Component's PNG decoder (CoCreateInstance)
#   shell32.dll   CommandLineToArgvW, the command line as UTF-16 arguments
#   comdlg32.dll  GetOpenFileNameW, the file picker
set -euo pipefail
allowed=" kernel32.dll msvcrt.dll ole32.dll shell32.dll comdlg32.dll "
objdump=$1
shift
status=0
for file in "$@"; do
    headers=$("$objdump" -p "$file") || { status=1; continue; }
    dlls=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
    if [ -z "$dlls" ]; then
        echo "$file: no imported DLL read: not a Windows program or DLL?"
        status=1
        continue
    fi
    for dll in $dlls; do
        lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
        case "$allowed" in
        *" $lower "*) ;;
        *)
            echo "$file imports $dll, which Windows does not have"
            status=1
            ;;
        esac
    done
done
exit $status

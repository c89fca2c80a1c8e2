#!/bin/sh
# Installs the build tree into a scratch prefix, then checks what a user gets:
# both programs and both manual pages in their places, the installed programs
# working on the samples exactly like the ones in the build tree, and both
# pages rendering without a single groff warning.
#
# Arguments: cmake program, build directory, source directory,
#            tolvane and quenlid as built.
set -u
if [ $# -ne 5 ]; then
    echo "usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR TOLVANE QUENLID" >&2
    exit 2
fi
cmake=$1 build=$2 source=$3 built_tolvane=$4 built_quenlid=$5
# The programs run from scratch directories: make their paths absolute.
absolute() {
    case $1 in
        /*) printf '%s\n' "$1" ;;
        *) printf '%s/%s\n' "$(pwd)" "$1" ;;
    esac
}
built_tolvane=$(absolute "$built_tolvane")
built_quenlid=$(absolute "$built_quenlid")

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

# The programs print UTF-8 in any locale; the pages are rendered for a UTF-8
# terminal of 80 columns, as man would show them.
LC_ALL=C.UTF-8
MANWIDTH=80
MANPAGER=cat
PAGER=cat
export LC_ALL MANWIDTH MANPAGER PAGER
unset POSIXLY_CORRECT MANOPT MANPATH 2>/dev/null

# --- install --------------------------------------------------------------
if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: cmake --install $build --prefix $prefix"
    exit 1
fi
for file in bin/tolvane bin/quenlid share/man/man1/tolvane.1 share/man/man1/quenlid.1; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for file in bin/tolvane bin/quenlid; do
    [ -x "$prefix/$file" ] || fail "not executable: $file"
done
[ $failures -eq 0 ] || exit 1

# --- the installed programs on the samples --------------------------------
# Each program runs twice, installed and as built, each in a directory of its
# own on a copy of the sample; console bytes, exit status and output files
# must agree, and the outputs must look like what the program makes.

# run_both NAME SAMPLE ARGS...: runs the installed bin/NAME and the built one
# with ARGS in $scratch/installed and $scratch/built; leaves the console
# output in NAME.out and the exit status in NAME.status in each directory.
run_both() {
    name=$1 sample=$2
    shift 2
    case $name in
        tolvane) built=$built_tolvane ;;
        quenlid) built=$built_quenlid ;;
    esac
    for side in installed built; do
        mkdir -p "$scratch/$side"
        cp "$sample" "$scratch/$side/"
        case $side in
            installed) exe=$prefix/bin/$name ;;
            built) exe=$built ;;
        esac
        (cd "$scratch/$side" && "$exe" "$@" >"$name.out" 2>"$name.err"; echo $? >"$name.status")
    done
}

# same FILE: FILE (relative to the run directories) is the same on both sides.
same() {
    if [ ! -e "$scratch/installed/$1" ]; then
        fail "installed program wrote no $1"
    elif ! cmp -s "$scratch/installed/$1" "$scratch/built/$1"; then
        fail "$1 differs between the installed and the built program"
    fi
}

# contains FILE TEXT: the installed run's FILE holds the line TEXT.
contains() {
    grep -qxF -e "$2" "$scratch/installed/$1" || fail "$1 lacks the line: $2"
}

aac_sample=$source/samples/stereo-51-stereo.aac
wav_sample=$source/samples/speech-pauses.wav

if [ -f "$aac_sample" ]; then
    run_both tolvane "$aac_sample" -i stereo-51-stereo.aac -a
    [ "$(cat "$scratch/installed/tolvane.status")" = 0 ] || fail "tolvane exit status $(cat "$scratch/installed/tolvane.status")"
    same tolvane.out
    same tolvane.status
    same stereo-51-stereo_trim.txt
    same stereo-51-stereo_trim.aac
    contains tolvane.out "in  aacfile  = stereo-51-stereo.aac"
    contains tolvane.out "out trimfile = stereo-51-stereo_trim.txt"
    contains tolvane.out "out aacfile  = stereo-51-stereo_trim.aac"
    contains tolvane.out "00:00:00.000 2ch"
    contains tolvane.out "2chを抽出します。"
    grep -q ' 6ch$' "$scratch/installed/tolvane.out" || fail "tolvane.out shows no change to 6ch"
    # Stereo, 5.1, stereo: two runs of stereo, joined by "++", no line break.
    grep -qxE 'trim\(0,[0-9]+\)\+\+trim\([0-9]+,[0-9]+\)' "$scratch/installed/stereo-51-stereo_trim.txt" ||
        fail "unexpected trim text: $(cat "$scratch/installed/stereo-51-stereo_trim.txt")"
    # The AAC output holds the stereo frames only: something, but less than the input.
    in_size=$(wc -c <"$aac_sample")
    out_size=$(wc -c <"$scratch/installed/stereo-51-stereo_trim.aac")
    [ "$out_size" -gt 0 ] && [ "$out_size" -lt "$in_size" ] ||
        fail "stereo-51-stereo_trim.aac has $out_size bytes (input $in_size)"
else
    fail "missing sample $aac_sample"
fi

if [ -f "$wav_sample" ]; then
    run_both quenlid "$wav_sample" -i speech-pauses.wav
    [ "$(cat "$scratch/installed/quenlid.status")" = 0 ] || fail "quenlid exit status $(cat "$scratch/installed/quenlid.status")"
    same quenlid.out
    same quenlid.status
    same speech-pauses_chapter.txt
    contains quenlid.out "infile = speech-pauses.wav"
    contains quenlid.out "outfile = speech-pauses_chapter.txt"
    chapters=$scratch/installed/speech-pauses_chapter.txt
    if [ -f "$chapters" ]; then
        [ -s "$chapters" ] || fail "the chapter file is empty"
        if grep -qvxE '[0-9]{2,}:[0-9]{2}:[0-9]{2}\.[0-9]{3}' "$chapters"; then
            fail "the chapter file holds a line that is no chapter time"
        fi
        # One console line per chapter, with the same time.
        lines=$(wc -l <"$chapters")
        console=$(grep -cE '^[0-9]{2,}:[0-9]{2}:[0-9]{2}\.[0-9]{3}  [0-9]+\.[0-9]{3}秒$' "$scratch/installed/quenlid.out")
        [ "$lines" -eq "$console" ] || fail "$lines chapter lines but $console chapter lines on the console"
    fi
else
    fail "missing sample $wav_sample"
fi

# --- the manual pages -----------------------------------------------------
# groff reads its input as Latin-1 unless preconv (-k) decodes it, as man does;
# the pages are UTF-8 with Japanese lines, so they are checked for the UTF-8
# terminal device. -ww turns every warning on.
if command -v groff >/dev/null 2>&1; then
    for page in tolvane quenlid; do
        file=$prefix/share/man/man1/$page.1
        if ! groff -k -ww -z -man -Tutf8 "$file" >"$scratch/groff.err" 2>&1; then
            fail "groff failed on $page.1"
        fi
        if [ -s "$scratch/groff.err" ]; then
            cat "$scratch/groff.err"
            fail "groff -k -ww -z -man -Tutf8 warns on $page.1"
        fi
    done
else
    fail "groff is missing (scripts/install-deps installs groff-base)"
fi

if command -v man >/dev/null 2>&1; then
    for page in tolvane quenlid; do
        file=$prefix/share/man/man1/$page.1
        for warnings in --warnings --warnings=w; do
            man "$warnings" -l "$file" >"$scratch/$page.txt" 2>"$scratch/man.err"
            status=$?
            [ $status -eq 0 ] || fail "man $warnings -l $page.1: exit status $status"
            if [ -s "$scratch/man.err" ]; then
                cat "$scratch/man.err"
                fail "man $warnings -l warns on $page.1"
            fi
        done
        # The Japanese lines come through decoded, not as escapes or '?'.
        case $page in
            tolvane) line='抽出対象音声チャンネル(-t)は0～8で指定してください。' ;;
            quenlid) line='未対応のWAVEです。(nAvgBytesPerSec<4000)' ;;
        esac
        col -b <"$scratch/$page.txt" | grep -qF -e "$line" || fail "$page.1 does not render: $line"
        # man finds the page in the prefix by name.
        found=$(MANPATH=$prefix/share/man man -w "$page" 2>/dev/null)
        [ "$found" = "$file" ] || fail "man -w $page in the prefix gives '$found'"
    done
else
    echo "note: man is not installed; only groff checked the pages"
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "install test passed"

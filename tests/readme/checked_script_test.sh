#!/bin/sh
# scripts/run-samples fails when an example ends with a status it should not:
# the checked script of scripts/readme-transcripts, run on transcripts that
# end with each status, names each one that is wrong and ends with status 1.
#
# Argument: source directory.
set -u
if [ $# -ne 1 ]; then
    echo "usage: checked_script_test.sh SOURCE_DIR" >&2
    exit 2
fi
transcripts="$1/scripts/readme-transcripts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/checked-script-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0

# check NAME EXPECTED_STATUS EXPECTED_ERRORS MARKDOWN: the script of MARKDOWN
# must end with EXPECTED_STATUS and print EXPECTED_ERRORS on standard error.
check() {
    printf '%s' "$4" >"$scratch/$1.md"
    script=$("$transcripts" --checked-script "$scratch/$1.md") || exit 1
    (cd "$scratch" && sh -c "$script" >/dev/null 2>"$scratch/$1.err")
    status=$?
    errors=$(cat "$scratch/$1.err")
    if [ "$status" -ne "$2" ] || [ "$errors" != "$3" ]; then
        echo "FAIL: $1: status $status, standard error:"
        cat "$scratch/$1.err"
        failures=$((failures + 1))
    fi
}

fence='```'
check all-right 0 "" "$fence
\$ true
\$ sh -c 'exit 1' -h
$fence
"
check a-failure 1 "readme-transcripts: ended with status 2, not 0: sh -c 'exit 2'" "$fence
\$ sh -c 'exit 2'
\$ true
$fence
"
check help-ending-with-0 1 "readme-transcripts: ended with status 0, not 1: true -h" "$fence
\$ true -h
$fence
"
check the-last-one-is-fine 1 "readme-transcripts: ended with status 1, not 0: false" "$fence
\$ false
$fence

$fence
\$ true
$fence
"
check not-run 0 "" "<!-- not run: it fails -->
$fence
\$ false
$fence
"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "readme-transcripts --checked-script: a wrong status fails the script"

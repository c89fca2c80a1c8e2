#!/bin/sh
# The README's transcripts, run as typed, must print exactly what they show.
#
# A transcript is a ``` block of README.md whose first line begins with "$ ";
# scripts/readme-transcripts gives the rules. Its commands run in the order of
# the README, in one shell, from a scratch directory laid out like the project
# root (samples/ copied in), with the built programs first on PATH, so that the
# commands which make the example inputs run too. Standard error is shown
# among the lines, as on a terminal, so a tool that talks there (ffmpeg's
# banner) is told not to (-v error) or sends it away. Each command must end
# with status 0, or 1 for a help example, as scripts/run-samples requires (a
# transcript that shows another status does so with echo). Write outputs and
# made inputs below build/samples/, as scripts/run-samples runs the same lines
# in the project root. A transcript that must not be run (one that needs a
# recording nobody has) gets a line beginning with "<!-- not run" right above
# its opening fence. When a command the transcripts start with is not
# installed here, the test skips and names it.
#
# Arguments: source directory, tolvane and quenlid as built.
set -u
if [ $# -ne 3 ]; then
    echo "usage: transcripts_test.sh SOURCE_DIR TOLVANE QUENLID" >&2
    exit 2
fi
source=$1 built_tolvane=$2 built_quenlid=$3
case $built_tolvane in /*) ;; *) built_tolvane=$(pwd)/$built_tolvane ;; esac
case $built_quenlid in /*) ;; *) built_quenlid=$(pwd)/$built_quenlid ;; esac
transcripts="$source/scripts/readme-transcripts"
readme="$source/README.md"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/root"
ln -s "$built_tolvane" "$scratch/bin/tolvane"
ln -s "$built_quenlid" "$scratch/bin/quenlid"
cp -R "$source/samples" "$scratch/root/samples"
PATH=$scratch/bin:$PATH
LC_ALL=C.UTF-8
export PATH LC_ALL

for name in $("$transcripts" --commands "$readme" | sort -u); do
    if ! command -v "$name" >/dev/null 2>&1; then
        echo "SKIP: the README's transcripts need $name, which is not installed"
        exit 77
    fi
done

"$transcripts" --expected "$readme" >"$scratch/expected" || exit 1
script=$("$transcripts" --checked-script "$readme") || exit 1
if [ ! -s "$scratch/expected" ]; then
    echo "FAIL: no transcript found in $readme"
    exit 1
fi
(cd "$scratch/root" && sh -c "$script" </dev/null) >"$scratch/actual"
statuses=$?
if ! diff -u "$scratch/expected" "$scratch/actual" >"$scratch/diff"; then
    echo "FAIL: the transcripts of README.md (-) differ from what the commands print (+):"
    cat "$scratch/diff"
    exit 1
fi
if [ "$statuses" -ne 0 ]; then
    echo "FAIL: a command of the transcripts of README.md ended with a status it should not (above)"
    exit 1
fi
echo "README.md: every transcript prints what it shows"

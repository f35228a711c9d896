#!/usr/bin/env bash
# man_page_test.sh INSTKIT MANPAGE: the man page names every command and every
# option that instkit's own help lists, and every exit status it gives.
set -euo pipefail
instkit=$1
page=$(sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\(em/--/g' "$2")
status=0
commands=$("$instkit" --help | sed -n 's/^  \([a-z]\+\) .*/\1/p')
[ -n "$commands" ] || { echo "no commands in instkit --help" >&2; exit 1; }
for command in $commands; do
  grep -q "^\.SS $command\b" <<<"$page" || { echo "no section for the command $command" >&2; status=1; }
  for option in $("$instkit" "$command" --help | grep -oE '(^|[ [/])--?[a-zA-Z][a-z0-9-]*' | sed 's/^[ [/]//' | sort -u); do
    grep -qe "$option\b" <<<"$page" || { echo "$command: option $option missing" >&2; status=1; }
  done
done
for code in $("$instkit" --help | grep -oE '\b[0-9]+ [a-z]' | cut -d' ' -f1); do
  grep -qE "^\.IP $code\b" <<<"$page" || { echo "exit status $code missing" >&2; status=1; }
done
[ $status -eq 0 ] && echo "the man page names $(wc -w <<<"$commands") commands, their options and the exit statuses"
exit $status
